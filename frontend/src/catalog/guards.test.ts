import { describe, expect, it } from "vitest";
import { isBootstrapResponse, isLauncherBuild, isPackageFile, isPackagesResponse, isProjectLibrary, isUpdateManifest } from "./guards";
import { normalizeNewsFeed } from "./news";
import { isDateText, isHttpsUrl, isRepositoryUrl, isSlug, isTimestampText } from "./rules";
import { seedSnapshot } from "./seed";

const build = structuredClone(seedSnapshot.en.builds[0]) as Record<string, unknown>;
const file = {
  assetId: "a1", id: 7, name: "port.zip", bytes: 100, estimatedExtractedBytes: 300, digest: "sha256:" + "a".repeat(64),
  guided: false, supplement: false, label: "Port", verifiedEntries: [], gameBase: "vzk6", gameDirMode: { kind: "none" },
  variant: { id: "nvidia-rtx", gpus: [{ vendorId: 4318, deviceIds: [1, 65535] }] }, urls: ["https://example.test/port.zip"],
};
const packages = {
  schemaVersion: 1, buildId: "b", buildName: "B", availability: "available", releaseId: "r1", sharedProject: false,
  version: "1.0.0", publishedAt: "2026-01-01", trustTier: "community", stale: false, files: [file], manifestSignature: "",
};
const withMember = (base: object, key: string, value: unknown) => ({ ...base, [key]: value });
const without = (base: Record<string, unknown>, key: string) => {
  const copy = { ...base };
  delete copy[key];
  return copy;
};

describe("value rules", () => {
  it.each([
    ["", true], ["2026-02-28", true], ["2024-02-29", true], ["2026-02-28T10:00:00Z", true], ["2026-02-28T10:00:00.123+08:00", true],
    ["2026-13-01", false], ["2026-02-30", false], ["2026-02-28 10:00:00", false], ["2026-2-28", false], [20260228, false],
  ])("date text %j is %s", (value, ok) => expect(isDateText(value)).toBe(ok));

  it("checks timestamps, https URLs, slugs and repository URLs", () => {
    expect(isTimestampText("2026-04-18T09:30:12.345Z")).toBe(true);
    expect(isTimestampText("2026-04-18")).toBe(false);
    expect(isHttpsUrl("https://quillmere.app/news/a")).toBe(true);
    for (const bad of ["http://quillmere.app", "https://user@quillmere.app", "https://u:p@quillmere.app", "not a url", 5]) {
      expect(isHttpsUrl(bad)).toBe(false);
    }
    expect(isSlug("a-b-1")).toBe(true);
    for (const bad of ["A-b", "-a", "a-", "a--b", "a".repeat(65), ""]) expect(isSlug(bad)).toBe(false);
    expect(isSlug("a".repeat(64))).toBe(true);
    expect(isRepositoryUrl("https://github.com/owner/repo.git")).toBe(true);
    expect(isRepositoryUrl("https://gitee.com/_o/r-1")).toBe(true);
    for (const bad of ["https://github.com/owner/repo/", "https://github.com/owner", "https://github.com/.o/r", "https://evil.test/o/r", "https://github.com/o/r?x=1"]) {
      expect(isRepositoryUrl(bad)).toBe(false);
    }
  });
});

describe("document guards", () => {
  it("accepts both seeds and tells optional from nullable", () => {
    expect(isBootstrapResponse(seedSnapshot.zh)).toBe(true);
    expect(isLauncherBuild(build)).toBe(true);
    expect(isLauncherBuild(without(build, "standing"))).toBe(false);
    expect(isLauncherBuild(withMember(build, "standing", null))).toBe(true);
    expect(isLauncherBuild(withMember(build, "hardwareStatus", null))).toBe(false);
    expect(isLauncherBuild(withMember(build, "hardwareStatus", { origin: "editor", state: "verified", expiresAt: "2030-01-01T00:00:00Z" }))).toBe(true);
    expect(isLauncherBuild(withMember(build, "rank", -1))).toBe(false);
    expect(isBootstrapResponse({ ...seedSnapshot.zh, builds: [...seedSnapshot.zh.builds, without(build, "requirements")] })).toBe(false);
    expect(isBootstrapResponse({ ...seedSnapshot.zh, schemaVersion: 2 })).toBe(false);
    expect(isBootstrapResponse([])).toBe(false);
    expect(isBootstrapResponse(null)).toBe(false);
  });

  it("checks package files: https URLs only, slug variants, non-zero vendors", () => {
    expect(isPackagesResponse(packages)).toBe(true);
    expect(isPackageFile(withMember(file, "urls", ["http://example.test/p.zip"]))).toBe(false);
    expect(isPackageFile(withMember(file, "urls", ["https://user@example.test/p.zip"]))).toBe(false);
    expect(isPackagesResponse({ ...packages, files: [withMember(file, "urls", ["http://x.test/p"])] })).toBe(false);
    expect(isPackageFile(withMember(file, "variant", { id: "Nvidia" }))).toBe(false);
    expect(isPackageFile(withMember(file, "variant", { id: "a".repeat(65) }))).toBe(false);
    expect(isPackageFile(withMember(file, "variant", { id: "v", gpus: [{ vendorId: 0 }] }))).toBe(false);
    expect(isPackageFile(withMember(file, "variant", { id: "v", gpus: [{ vendorId: 1, deviceIds: [65536] }] }))).toBe(false);
    expect(isPackageFile(withMember(file, "id", 1.5))).toBe(false);
  });

  it("checks lab modes' FPS ranges", () => {
    const library = (fpsRange: unknown) => ({
      projects: [],
      lab: { updated: "2026-01-01", reference: "r", builds: [{ id: "b", name: "B", modes: [{ rt: "on", fps: 60, reports: 3, testers: 2, withEvidence: null, fpsRange }] }] },
    });
    expect(isProjectLibrary(library([30, 30]))).toBe(true);
    expect(isProjectLibrary(library(null))).toBe(true);
    expect(isProjectLibrary(library([60, 30]))).toBe(false);
    expect(isProjectLibrary(library([30]))).toBe(false);
  });

  it("checks update manifests", () => {
    const manifest = { version: "1.2.3-beta.1+b7", notes: "", pub_date: "2026-04-01T00:00:00Z", url: "https://u.test/a", signature: "sig" };
    expect(isUpdateManifest(manifest)).toBe(true);
    expect(isUpdateManifest({ ...manifest, signature: "  " })).toBe(false);
    expect(isUpdateManifest({ ...manifest, version: "1.2" })).toBe(false);
    expect(isUpdateManifest({ ...manifest, url: "http://u.test/a" })).toBe(false);
  });
});

describe("normalizeNewsFeed", () => {
  const item = (slug: string, extra: object = {}) => ({ status: "published", slug, category: "tech_bench", publishedAt: "2026-04-01", titleZh: "标题", titleEn: "Title", ...extra });

  it("keeps the first of each slug and only published, well-formed items", () => {
    const list = normalizeNewsFeed({ items: [item("a"), item("a", { titleZh: "重复" }), item("b"), item("c", { status: "draft" }), item("Bad")], total: 5 }, "zh");
    expect(list?.map((i) => i.slug)).toEqual(["a", "b"]);
    expect(list?.[0]).toEqual({
      slug: "a", title: "标题", category: "tech_bench", categoryCode: "tech_bench", publishedAt: "2026-04-01", coverURL: "",
      webURL: "https://quillmere.app/news/a?lang=zh",
    });
  });

  it("answers nothing for unusable feeds and an empty list for an empty one", () => {
    expect(normalizeNewsFeed({ items: [item("a", { status: "draft" })], total: 1 })).toBeUndefined();
    expect(normalizeNewsFeed({ items: null, total: 0 })).toEqual([]);
    expect(normalizeNewsFeed({ items: [], total: 0 })).toEqual([]);
    expect(normalizeNewsFeed({ items: "x" })).toBeUndefined();
    expect(normalizeNewsFeed(null)).toBeUndefined();
  });

  it("falls back between titles and marks the other language", () => {
    expect(normalizeNewsFeed({ items: [item("a", { titleEn: " " })] }, "en")?.[0]).toMatchObject({ title: "标题", titleLanguage: "zh" });
    expect(normalizeNewsFeed({ items: [item("a", { titleZh: "" })] }, "zh")?.[0]).toMatchObject({ title: "Title", titleLanguage: "en" });
    expect(normalizeNewsFeed({ items: [item("a", { coverUrl: "https://c.test/x.jpg" })] }, "en")?.[0]).not.toHaveProperty("titleLanguage");
    expect(normalizeNewsFeed({ items: [item("a", { titleZh: "", titleEn: "" })] })).toBeUndefined();
  });
});

import { describe, expect, it } from "vitest";
import { createIntl } from "react-intl";
import { messagesByLocale } from "../i18n/messages";
import { ignoreIntlErrors, type Translate } from "../i18n/translate";
import type { LauncherBuild, NewsItem } from "../catalog/types";
import { accountInitial, validDeviceName } from "./account/AccountViews";
import { packageIssueText, projectPageOf, requirementItems, setupSteps, sortAdapters, sortChecks } from "./builds/texts";
import { groupAdapters, sizeText, timeLeftText } from "./common/format";
import { rovingTarget } from "./common/roving";
import { mapAddresses } from "./dialogs/MapDialog";
import { evidenceLines } from "./fit/FitDialog";
import { makeStories, serviceAddress, withCampaign } from "./news/stories";
import { manualHintKey } from "./transfers/ManualReleaseRow";
import { phaseKey, speedText } from "./transfers/TransferJob";

const en: Translate = (() => {
  const intl = createIntl({ locale: "en", messages: messagesByLocale.en, onError: ignoreIntlErrors });
  return (key, values) => intl.formatMessage({ id: key }, values) as string;
})();

describe("small texts", () => {
  it.each([
    [0.5, "512 MB"],
    [8, "8 GB"],
    [7.96, "8 GB"],
    [5.25, "5.3 GB"],
    [0, "0 GB"],
  ])("size %s is %s", (gb, text) => expect(sizeText(gb)).toBe(text));

  it("gives speeds in MB/s to four significant digits", () => {
    expect(speedText(8)).toBe("1 MB/s");
    expect(speedText(123.456)).toBe("15.43 MB/s");
    expect(speedText(0)).toBe("0 MB/s");
  });

  it("names phases by the job's family, a pending action first", () => {
    expect(phaseKey({ phase: "verifying" })).toBe("verifying.parts");
    expect(phaseKey({ phase: "verifying", managed: { buildId: "b", name: "n", operation: "install" } })).toBe("verifying.and.installing");
    expect(phaseKey({ phase: "completed", managed: { buildId: "b", name: "n", operation: "manual" } })).toBe("manual.done");
    expect(phaseKey({ phase: "downloading", pendingAction: "cancel" })).toBe("cancelling");
  });

  it.each([
    ["game-linux.tar.gz", "manual.linux"],
    ["Game-LINUX.bin", "manual.linux"],
    ["game.flatpak", "manual.linux"],
    ["GAME.ZIP", "manual.zip"],
    ["setup.exe", "manual.setup"],
  ])("hints %s with %s", (name, key) => expect(manualHintKey(name)).toBe(key));
});

describe("adapter grouping", () => {
  const a = { name: " RTX 4070 ", vramGb: 12, shaderModel: "6.8" };
  const b = { name: "RTX 4070", vramGb: 12, shaderModel: "6.6" };
  const c = { name: "Arc A770", vramGb: 16 };
  it("groups by name and memory when saving, also by capabilities for the hardware list", () => {
    expect(groupAdapters([a, b, c], "save").map((g) => [g.index, g.count])).toEqual([
      [0, 2],
      [2, 1],
    ]);
    expect(groupAdapters([a, b, c], "hardware").map((g) => [g.index, g.count])).toEqual([
      [0, 1],
      [1, 1],
      [2, 1],
    ]);
  });
});

describe("build details rules", () => {
  it.each([
    ["https://github.com/owner/repo/releases", "https://github.com/owner/repo"],
    ["https://github.com/own.er/re_po-2/releases", "https://github.com/own.er/re_po-2"],
    ["https://github.com/owner/repo/releases?x=1", undefined],
    ["https://github.com/owner/repo/releases#top", undefined],
    ["https://github.com/owner/repo/releases/tag/v1", undefined],
    ["http://github.com/owner/repo/releases", undefined],
    ["https://evil.example/owner/repo/releases", undefined],
    ["not a link", undefined],
  ])("project page of %s", (link, page) => expect(projectPageOf(link)).toBe(page));

  it("splits a setup at full-width semicolons and drops empty pieces", () => {
    expect(setupSteps("Install the game； ；Copy files ；Start")).toEqual(["Install the game", "Copy files", "Start"]);
  });

  it("gives the package issue in the interface language, with the fallback first", () => {
    expect(packageIssueText({ packageIssueCode: "digest" }, "en")).toBe("Digest needs verification");
    expect(packageIssueText({ packageIssueCode: "nonsense" }, "zh-Hans")).toBe("安装包待核验");
    expect(packageIssueText({ packageIssueCode: "name", fallback: { latestVersion: "2.0" }, packageVersion: "1.9" }, "en")).toBe(
      "Version 2.0 is under review. Confirm before installing older version 1.9.",
    );
    expect(packageIssueText({}, "en")).toBeUndefined();
  });

  it("orders checks unmet first and adapters that meet them first, keeping ties", () => {
    const rows = [
      { label: "a", status: "compatible" as const },
      { label: "b", status: "pending" as const },
      { label: "c", status: "incompatible" as const },
      { label: "d", status: "pending" as const },
    ];
    expect(sortChecks(rows).map((r) => r.label)).toEqual(["c", "b", "d", "a"]);
    expect(sortAdapters(rows).map((r) => r.label)).toEqual(["a", "b", "d", "c"]);
  });

  it("lists requirement items in their fixed order", () => {
    const build = {
      requirements: { os: "windows-x64", win11: false, avx2: true, dx12: true, dx12MeshShaders: false, shaderModel: "6.6", nvidiaRtx: true, minRamGb: 16, recommendedRamGb: 0, ssdRequired: true, minSystemFreeGb: 0 },
      hardwareStatus: { origin: "fixed", state: "verified", expiresAt: "2027-01-01T00:00:00Z", environment: { platform: "linux", flatpak: true, radeonRDNA: ["2", "3"] }, uncovered: ["wave32"] },
    } as unknown as LauncherBuild;
    expect(requirementItems(build, en)).toEqual([
      "Linux · Flatpak",
      "AMD Radeon · RDNA 2 / 3",
      "Windows 10 / 11 x64",
      "AVX2",
      "DirectX 12",
      "Shader Model 6.6",
      "32-lane waves",
      "NVIDIA RTX",
      "16 GB RAM",
      "SSD",
    ]);
  });
});

describe("news stories", () => {
  const origin = "https://quillmere.app";
  const item = (over: Partial<NewsItem>): NewsItem => ({
    slug: "a b",
    title: "T",
    category: "vzk_news",
    categoryCode: "vzk_news",
    publishedAt: "2026-04-01",
    coverURL: "",
    webURL: "",
    ...over,
  });

  it("accepts only the service's own addresses", () => {
    expect(serviceAddress("/news/x", origin)?.href).toBe("https://quillmere.app/news/x");
    expect(serviceAddress("https://user:pw@quillmere.app/news/x", origin)).toBeUndefined();
    expect(serviceAddress("https://quillmere.app.evil.example/news/x", origin)).toBeUndefined();
    expect(serviceAddress("javascript:alert(1)", origin)).toBeUndefined();
    expect(serviceAddress("  ", origin)).toBeUndefined();
  });

  it("links a story only to its own page and falls back to gallery covers in turn", () => {
    const stories = makeStories(
      [
        item({ webURL: `${origin}/news/a%20b?lang=en`, coverURL: `${origin}/c.jpg` }),
        item({ slug: "c", webURL: `${origin}/news/other` }),
        item({ slug: "d", webURL: "https://evil.example/news/d" }),
        item({ slug: "e" }),
      ],
      true,
      en,
      origin,
    );
    expect(stories.map((s) => s.url)).toEqual([`${origin}/news/a%20b?lang=en`, undefined, undefined, undefined]);
    expect(stories.map((s) => s.cover)).toEqual([`${origin}/c.jpg`, "/posters/news-storm-boat.jpg", "/posters/news-causeway.jpg", "/posters/news-driver.jpg"]);
    expect(makeStories([item({ webURL: `${origin}/news/a%20b` })], false, en, origin)[0].url).toBeUndefined();
    expect(makeStories(null, true, en, origin).map((s) => s.id)).toEqual(["local-watch", "local-gpu", "local-offline", "local-atlas"]);
  });

  it("adds the campaign parameters", () => {
    expect(withCampaign(`${origin}/news/x?lang=en`, "news_list")).toBe(`${origin}/news/x?lang=en&utm_source=launcher&utm_medium=desktop_app&utm_content=news_list`);
  });
});

describe("map addresses", () => {
  it.each([
    ["on", true, "&from=launcher", "&from=launcher-browser"],
    ["off", true, "&from=launcher-private", ""],
    ["pending", false, "", ""],
    ["on", false, "&from=launcher", "&from=launcher-browser"],
  ])("consent %s, desktop %s", (consent, native, embedded, browser) => {
    const { embedded: e, browser: b } = mapAddresses("en", consent as string, native as boolean, "https://s.example");
    expect(e).toBe(`https://s.example/map?lang=en${embedded}`);
    expect(b).toBe(`https://s.example/map?lang=en${browser}`);
  });
});

describe("compatibility dialog", () => {
  it("writes the evidence lines in either language", () => {
    const evidence = { gpu: "RTX", resolution: "1440p", scene: "city", source: "engine", fps: 61.25, seconds: 30, runs: 3, compared: 2, vramGb: 12, peakVramMb: 9000 };
    expect(evidenceLines(evidence, true)).toEqual([
      "RTX · peak VRAM 9000 MB / 12.0 GB, within capacity.",
      "Compared 2 builds locally on the same GPU and settings. city, 1440p · 3 runs, 30.0 s after warm-up · Engine · 61.3 FPS average.",
    ]);
    expect(evidenceLines({ ...evidence, compared: 1, peakVramMb: undefined }, false)).toEqual(["显存适配待核对。", "缺少同条件本机实测，帧率对比待核对。"]);
    expect(evidenceLines(undefined, true)).toEqual(["No comparable VRAM or frame rate data on this PC."]);
  });
});

describe("account views", () => {
  it("accepts names up to 120 bytes", () => {
    expect(validDeviceName("界".repeat(40))).toBe(true);
    expect(validDeviceName("界".repeat(41))).toBe(false);
    expect(validDeviceName("   ")).toBe(false);
  });

  it("marks an account with its first letter or its code", () => {
    expect(accountInitial({ id: "x", emailHint: "__ärger@x", accountCode: "" })).toBe("Ä");
    expect(accountInitial({ id: "x", emailHint: "", accountCode: "k7q2m9xz" })).toBe("XZ");
  });
});

describe("transfer time left and list movement", () => {
  it.each([
    // remaining bytes, Mbps, English, Chinese
    [10_000_000, 80, "1 second", "1秒钟"],
    [45_000_000, 8, "45 seconds", "45秒钟"],
    [600_000_000, 80, "1 minute", "1分钟"],
    [601_000_000, 80, "2 minutes", "2分钟"],
    [9_000_000_000, 8, "2.5 hours", "2.5小时"],
  ])("%d bytes at %d Mbps", (bytes, mbps, en, zh) => {
    expect(timeLeftText(bytes, mbps, "en")).toBe(en);
    expect(timeLeftText(bytes, mbps, "zh-Hans")).toBe(zh);
  });
  it("says nothing without a speed or without bytes left", () => {
    expect(timeLeftText(1000, 0, "en")).toBeUndefined();
    expect(timeLeftText(0, 80, "en")).toBeUndefined();
    expect(timeLeftText(1000, Number.NaN, "en")).toBeUndefined();
  });
  it.each([
    ["ArrowDown", 0, "vertical", 1],
    ["ArrowDown", 26, "vertical", 26],
    ["ArrowUp", 0, "vertical", 0],
    ["ArrowRight", 2, "vertical", -1],
    ["ArrowRight", 2, "horizontal", 3],
    ["ArrowUp", 2, "both", 1],
    ["Home", 5, "vertical", 0],
    ["End", 5, "horizontal", 26],
    ["Enter", 5, "both", -1],
  ] as const)("%s from %d (%s) moves to %d of 27", (key, from, orientation, to) => {
    expect(rovingTarget(key, from, 27, orientation)).toBe(to);
  });
});

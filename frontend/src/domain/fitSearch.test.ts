import { describe, expect, it, vi } from "vitest";
import type { PackagesResponse } from "../catalog/types";
import { build, document, file, nvidia, packages, pc } from "../testing/fixtures";
import { findBestBuild, gpuModelKey, isSpecificValue, runHistoryReader, vramFit } from "./fitSearch";
import gpuModelCases from "./gpuModelCases.json";
import type { RunReport } from "./types";

// Five builds: two compatible, one that asks too much memory (never fetched), one not available, one withdrawn,
// and one that the policy revokes.
const needs = { os: "windows-x64", dx12: true, minRamGb: 8 };
const alpha = build("alpha", { requirements: needs, gameBase: "vzk6" });
const beta = build("beta", { requirements: needs, gameBase: "vzk6" });
const heavy = build("heavy", { requirements: { ...needs, minRamGb: 64 } });
const closed = build("closed", { requirements: needs, packageAvailability: "unavailable" });
const gone = build("gone", { requirements: needs, packageAvailability: "withdrawn" });
const revoked = build("revoked", { requirements: needs });
const catalog = document([heavy, alpha, closed, beta, gone, revoked], { revokedBuildIds: ["revoked"] });

const replies: Record<string, PackagesResponse> = {
  heavy: packages("heavy", [file("h")]),
  alpha: packages("alpha", [file("a")]),
  beta: packages("beta", [file("b")]),
};

function fetcher(answers: Record<string, PackagesResponse | null | Promise<PackagesResponse | null>> = replies) {
  return vi.fn(async (id: string) => (id in answers ? await answers[id] : null));
}

const notCancelled = () => false;

function run(buildId: string, overrides: Partial<RunReport> = {}): RunReport {
  const reply = replies[buildId];
  return {
    buildId,
    releaseId: reply.releaseId as string,
    version: reply.version as string,
    assetId: buildId[0],
    variantId: null,
    result: "completed",
    role: "player",
    mods: "none_detected",
    gpu: "RTX 4070",
    consoleMode: "window",
    scene: "harbour",
    resolution: "2560x1440",
    upscale: "off",
    frameGen: "off",
    rtEnabled: false,
    settingsHash: "s1",
    createdAt: 1000,
    metrics: { warmup: "excluded", source: "engine", effectiveSeconds: 60, sampleCount: 600, avgFps: 50 },
    ...overrides,
  };
}

const histories = (map: Record<string, RunReport[]>) => vi.fn(async (id: string) => map[id] ?? []);

describe("findBestBuild", () => {
  it("without run history answers the first qualifying build, never fetching an incompatible or closed one", async () => {
    const fetch = fetcher();
    const outcome = await findBestBuild(catalog, pc(), "C:", fetch, notCancelled);
    expect(outcome).toMatchObject({ reason: "matched", version: "1.0.0", label: "label-a", adapters: ["NVIDIA GeForce RTX 4070"], needsGame: false });
    expect(outcome.build?.buildId).toBe("alpha");
    expect(outcome.gpuIds).toBeUndefined();
    expect(fetch.mock.calls.map((c) => c[0])).toEqual(["alpha", "beta"]);
  });

  it("ranks builds measured under the same conditions by frame rate, unless the faster one overran video memory", async () => {
    const reader = histories({ alpha: [run("alpha", { metrics: { ...run("alpha").metrics!, avgFps: 50 } })], beta: [run("beta", { metrics: { ...run("beta").metrics!, avgFps: 70 } })] });
    const faster = await findBestBuild(catalog, pc(), "C:", fetcher(), notCancelled, reader);
    expect(faster.build?.buildId).toBe("beta");
    expect(faster.evidence).toMatchObject({ fps: 70, compared: 2, runs: 1, gpu: "NVIDIA GeForce RTX 4070", vramGb: 12 });

    const overran = histories({
      alpha: [run("alpha", { peakVramMb: 9000 })],
      beta: [run("beta", { peakVramMb: 13000, metrics: { ...run("beta").metrics!, avgFps: 70 } })],
    });
    const fits = await findBestBuild(catalog, pc(), "C:", fetcher(), notCancelled, overran);
    expect(fits.build?.buildId).toBe("alpha");
    expect(vramFit(fits.evidence)).toBe(1);
  });

  it("merges runs of one group weighted by their seconds", async () => {
    const reader = histories({
      alpha: [
        run("alpha", { createdAt: 2000, metrics: { ...run("alpha").metrics!, effectiveSeconds: 60, avgFps: 50 }, peakVramMb: 4000 }),
        run("alpha", { createdAt: 1000, metrics: { ...run("alpha").metrics!, effectiveSeconds: 30, avgFps: 80 }, peakVramMb: 5000 }),
      ],
    });
    const outcome = await findBestBuild(catalog, pc(), "C:", fetcher(), notCancelled, reader);
    expect(outcome.build?.buildId).toBe("alpha");
    expect(outcome.evidence).toMatchObject({ fps: 60, seconds: 90, runs: 2, compared: 0, peakVramMb: 5000 });
  });

  it.each<[string, Partial<RunReport>]>([
    ["a default console mode", { consoleMode: "default" }],
    ["a mixed scene", { scene: "mixed" }],
    ["warm-up included", { metrics: { ...run("alpha").metrics!, warmup: "included" } }],
    ["mods detected", { mods: "detected" }],
    ["another release", { releaseId: "alpha-r0" }],
    ["an unknown ray-tracing state", { rtEnabled: null }],
    ["a frame rate that is not finite", { metrics: { ...run("alpha").metrics!, avgFps: Number.POSITIVE_INFINITY } }],
    ["another GPU", { gpu: "RTX 3060" }],
  ])("a run with %s gives no evidence", async (_, change) => {
    const reader = histories({ alpha: [run("alpha", change)] });
    const outcome = await findBestBuild(catalog, pc(), "C:", fetcher(), notCancelled, reader);
    expect(outcome.evidence).toBeUndefined();
  });

  it("two adapters of the same model make every run ambiguous", async () => {
    const twins = pc({ gpus: [nvidia("g0", "NVIDIA GeForce RTX 4070"), nvidia("g1", "NVIDIA GeForce RTX 4070")] });
    const reader = histories({ alpha: [run("alpha")], beta: [run("beta")] });
    expect((await findBestBuild(catalog, twins, "C:", fetcher(), notCancelled, reader)).evidence).toBeUndefined();
  });

  it("answers unavailable when no reply could be verified, and noPackage when a compatible build has none", async () => {
    const stale = Object.fromEntries(Object.entries(replies).map(([id, r]) => [id, { ...r, stale: true }]));
    expect(await findBestBuild(document([alpha, beta]), pc(), "C:", fetcher(stale), notCancelled)).toEqual({ reason: "unavailable" });
    // A noted incompatible build outranks replies that could not be verified.
    expect((await findBestBuild(catalog, pc(), "C:", fetcher(stale), notCancelled)).reason).toBe("incompatible");
    const single = document([alpha]);
    const outcome = await findBestBuild(single, pc(), "C:", fetcher({ alpha: { ...replies.alpha, availability: "unavailable", files: [] } }), notCancelled);
    expect(outcome).toEqual({ reason: "noPackage", build: alpha });
  });

  it("notes an incompatible build, and rechecks requirements pinned to a version with the reply's version", async () => {
    expect(await findBestBuild(document([heavy]), pc(), "C:", fetcher(), notCancelled)).toEqual({ reason: "incompatible", build: heavy });
    const pinned = build("pinned", { requirements: { ...needs, minRamGb: 64, verifiedVersion: "1.0.0" } });
    const fetch = fetcher({ pinned: packages("pinned", [file("p")]) });
    expect(await findBestBuild(document([pinned]), pc(), "C:", fetch, notCancelled)).toEqual({ reason: "incompatible", build: pinned });
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("on Linux a Windows 11 and Direct3D build stays unconfirmed, never refused for what Linux cannot tell", async () => {
    const windowsOnly = build("w11", { requirements: { ...needs, win11: true, shaderModel: "6.6" } });
    const linux = pc({ os: "linux-x64", win11: undefined, gpus: [{ id: "gpu-0", name: "NVIDIA GeForce RTX 4070" }], drives: [{ id: "/", isSystem: true, isSsd: true, freeGb: 120 }] });
    const outcome = await findBestBuild(document([windowsOnly]), linux, "/", fetcher({ w11: packages("w11", [file("w")]) }), notCancelled);
    expect(outcome).toMatchObject({ reason: "unverified", build: { buildId: "w11" } });
  });

  it("a GPU-specific package whose only matching adapter cannot be confirmed gives packageOnly", async () => {
    const gpuBuild = build("gpu", { requirements: { ...needs, dxr: true } });
    const variantFile = file("v", { variant: { id: "nv", gpus: [{ vendorId: 0x10de }] } });
    const hw = pc({ gpus: [nvidia("g0", "NVIDIA GeForce RTX 4070", { dxr: undefined }), { id: "amd", name: "Radeon", vendorId: 0x1002 }] });
    const outcome = await findBestBuild(document([gpuBuild]), hw, "C:", fetcher({ gpu: packages("gpu", [variantFile]) }), notCancelled);
    expect(outcome).toMatchObject({ reason: "packageOnly", gpuIds: ["g0"], adapters: ["NVIDIA GeForce RTX 4070"], label: "label-v" });
  });

  it("no variant for this GPU is noted as noVariant", async () => {
    const amdOnly = file("v", { variant: { id: "amd", gpus: [{ vendorId: 0x1002 }] } });
    const outcome = await findBestBuild(document([alpha]), pc(), "C:", fetcher({ alpha: packages("alpha", [amdOnly]) }), notCancelled);
    expect(outcome).toEqual({ reason: "noVariant", build: alpha });
  });

  it("skips replies with revoked digests, untrusted tiers or files without a usable digest", async () => {
    const badDigest = packages("alpha", [file("a", { digest: "sha256:xyz" })]);
    const untrusted = packages("beta", [file("b")], { trustTier: "community" });
    const revokedDoc = document([alpha], { revokedDigests: [String((replies.alpha.files[0] as { digest: string }).digest).toUpperCase()] });
    expect((await findBestBuild(document([alpha, beta]), pc(), "C:", fetcher({ alpha: badDigest, beta: untrusted }), notCancelled)).reason).toBe("noPackage");
    expect((await findBestBuild(revokedDoc, pc(), "C:", fetcher(), notCancelled)).reason).toBe("noPackage");
  });

  it("answers a fallback offer only when no other build qualifies", async () => {
    const withFallback = { ...replies.alpha, fallback: { latestVersion: "1.1.0", verifiedAt: "2026-04-01", reason: "asset_renamed" } };
    const both = await findBestBuild(catalog, pc(), "C:", fetcher({ ...replies, alpha: withFallback }), notCancelled);
    expect(both.build?.buildId).toBe("beta");
    const alone = await findBestBuild(document([alpha]), pc(), "C:", fetcher({ alpha: withFallback }), notCancelled);
    expect(alone).toMatchObject({ reason: "matched", fallbackLatest: "1.1.0", build: alpha });
  });

  it("stops at once when cancelled while a fetch is out", async () => {
    let cancelled = false;
    let release!: (reply: PackagesResponse) => void;
    const fetch = fetcher({ ...replies, alpha: new Promise((resolve) => (release = resolve)) });
    const search = findBestBuild(catalog, pc(), "C:", fetch, () => cancelled);
    await Promise.resolve();
    cancelled = true;
    release(replies.alpha);
    expect(await search).toEqual({ reason: "unavailable" });
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("reads run history through the command in the desktop app", async () => {
    const invoke = vi.fn(async () => ({ recording: true, reports: [run("alpha")], shaderStatus: null }));
    expect(await runHistoryReader(invoke)("alpha")).toHaveLength(1);
    expect(invoke).toHaveBeenCalledWith("managed_run_history", { buildId: "alpha", action: "read" });
  });
});

describe("evidence values", () => {
  it("gives adapter names the core's model text", () => {
    for (const [name, key] of gpuModelCases as [string, string | null][]) expect(gpuModelKey(name) ?? null, name).toBe(key);
  });
  it("knows which values are specific and how video memory fits", () => {
    expect(["", "mixed", "other", "unknown", "default", null].map(isSpecificValue)).toEqual([false, false, false, false, false, false]);
    expect(isSpecificValue("1080p")).toBe(true);
    const evidence = { gpu: "", resolution: "", scene: "", source: "engine", fps: 1, seconds: 1, runs: 1, compared: 0 };
    expect(vramFit(undefined)).toBe(0);
    expect(vramFit({ ...evidence, vramGb: 8 })).toBe(0);
    expect(vramFit({ ...evidence, vramGb: 8, peakVramMb: 8192 })).toBe(1);
    expect(vramFit({ ...evidence, vramGb: 8, peakVramMb: 8193 })).toBe(-1);
  });
});

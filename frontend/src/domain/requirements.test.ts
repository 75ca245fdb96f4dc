import { describe, expect, it, vi } from "vitest";
import { build, keyTranslate, nvidia, pc } from "../testing/fixtures";
import type { HardwareSnapshot } from "./types";
import { driveOfPath } from "./drives";
import { checkRequirements, launchBlocker, readHardwareReview, requirementsUsable, shaderModelAtLeast, type BlockerState } from "./requirements";

const now = Date.UTC(2026, 3, 18, 12);
const full = build("full", {
  requirements: {
    os: "windows-x64",
    win11: true,
    avx2: true,
    dx12: true,
    dx12MeshShaders: true,
    shaderModel: "6.6",
    minRamGb: 16,
    ssdRequired: true,
    minSystemFreeGb: 20,
  },
});
const check = (...args: Parameters<typeof checkRequirements>) => checkRequirements(args[0], args[1], args[2], keyTranslate, args[4], now);
const statuses = (rows: { label: string; status: string }[]) => rows.map((r) => `${r.label}:${r.status}`);

describe("checkRequirements", () => {
  it("lists the system rows in their order with what this PC has", () => {
    const result = check(pc({ ramGb: 15.96 }), full);
    expect(statuses(result.checks)).toEqual([
      "64.bit.windows.x64:compatible",
      "Windows 11:compatible",
      "AVX2:compatible",
      "hardware.atLeastRam(capacity=16):incompatible",
      "ssd.required.for.target.drive:compatible",
      "hardware.atLeastSystemSpace(capacity=20):compatible",
    ]);
    expect(result.checks[3].detected).toBe("hardware.detectedRam(capacity=16)");
    expect(result.checks[5].detected).toBe("hardware.detectedFreeSpace(capacity=120)");
    expect(result.status).toBe("incompatible");
  });

  it("without a snapshot every row and the GPU part are pending", () => {
    const result = check(null, full);
    expect(result.checks.every((r) => r.status === "pending" && r.detected === undefined)).toBe(true);
    expect(result.gpu).toEqual({ status: "pending", adapters: [] });
    expect(result.status).toBe("pending");
  });

  it("a snapshot missing fields leaves just those rows pending, and values of the wrong type count as unknown", () => {
    const hw = pc({ win11: undefined, ramGb: "32" as unknown as number, drives: undefined });
    const result = check(hw, full);
    expect(statuses(result.checks).filter((r) => r.endsWith(":pending")).length).toBe(4);
    expect(result.status).toBe("pending");
  });

  it("one suitable adapter is enough; the rows of each adapter follow the requirement order", () => {
    const hw = pc({ gpus: [nvidia("a", "Old", { dx12: false }), nvidia("b", "New")] });
    const result = check(hw, full);
    expect(result.gpu!.status).toBe("compatible");
    expect(result.gpu!.adapters.map((a) => a.status)).toEqual(["incompatible", "compatible"]);
    expect(result.gpu!.adapters[1].checks.map((r) => r.label)).toEqual(["DirectX 12", "Mesh Shaders", "Shader Model 6.6"]);
  });

  it("compares shader models as numbers and leaves unreadable ones pending", () => {
    expect(shaderModelAtLeast("6.10", "6.6")).toBe(true);
    expect(shaderModelAtLeast("7.0", "6.6")).toBe(true);
    expect(shaderModelAtLeast("6.5", "6.6")).toBe(false);
    expect(shaderModelAtLeast("6", "6.6")).toBeUndefined();
    const result = check(pc({ gpus: [nvidia("a", "A", { shaderModel: "6" })] }), full);
    expect(result.gpu!.adapters[0].checks[2]).toEqual({ label: "Shader Model 6.6", status: "pending" });
  });

  it("the review's uncovered capabilities add adapter rows or make the result only checked", () => {
    const waves = build("waves", { hardwareStatus: { origin: "fixed", state: "verified", uncovered: ["wave32", "resourceBindingTier3"] }, requirements: { os: "windows-x64" } });
    const hw = pc({ gpus: [nvidia("a", "A", { wave32: true, resourceBindingTier: 2 })] });
    const rows = check(hw, waves).gpu!.adapters[0].checks;
    expect(rows).toEqual([
      { label: "DirectX 12", status: "compatible" },
      { label: "hardware.binding", status: "incompatible", detected: "hardware.detectedTier(tier=2)" },
      { label: "hardware.wave32", status: "compatible" },
    ]);
    const onlyWaves = build("w", { hardwareStatus: { origin: "fixed", state: "verified", uncovered: ["wave32"] }, requirements: { os: "windows-x64" } });
    expect(check(hw, onlyWaves)).toMatchObject({ status: "compatible" });
    expect(check(hw, onlyWaves).partial).toBeUndefined();
    const other = build("o", { hardwareStatus: { origin: "fixed", state: "verified", uncovered: ["wave32", "sampler-feedback"] }, requirements: { os: "windows-x64" } });
    expect(check(hw, other)).toMatchObject({ status: "pending", partial: true, checkedOnly: true });
  });

  it("reads review flags from reasons, disputes and the partial state", () => {
    expect(readHardwareReview({ reasons: ["uncovered_capability"], uncovered: ["wave32"] }).partial).toBe(false);
    expect(readHardwareReview({ reasons: ["uncovered_capability"] }).partial).toBe(true);
    expect(readHardwareReview({ disputedFields: ["ramGb"] }).partial).toBe(true);
    expect(readHardwareReview({ state: "partial", uncovered: ["x86_64_v3"] }).partial).toBe(false);
    expect(readHardwareReview({ state: "partial", uncovered: ["x86_64_v3"], environment: {} }).partial).toBe(true);
    expect(readHardwareReview({ uncovered: ["x86_64_v3"] }, true)).toMatchObject({ x86: true, partial: false });
  });

  it("matches the target drive by id ignoring case; an unknown id leaves the SSD row pending", () => {
    const ssd = build("ssd", { requirements: { ssdRequired: true } });
    const hw = pc({ drives: [{ id: "C:", isSystem: true, isSsd: false }, { id: "D:", isSsd: true }] });
    expect(check(hw, ssd, "d:").checks[0].status).toBe("compatible");
    expect(check(hw, ssd).checks[0].status).toBe("incompatible");
    expect(check(hw, ssd, "E:").checks[0].status).toBe("pending");
    expect(check(hw, ssd, { id: "X", isSsd: true }).checks[0].status).toBe("compatible");
  });

  it("checks requirements verified for another version only when no version is asked", () => {
    const pinned = build("pinned", { requirements: { verifiedVersion: "1.2", avx2: true } });
    expect(check(pc(), pinned, undefined, undefined, "1.3")).toEqual({
      status: "pending",
      gpu: null,
      checks: [],
      verifiedVersion: "1.2",
      versionMismatch: true,
    });
    expect(check(pc(), pinned).status).toBe("compatible");
    expect(check(pc(), pinned, undefined, undefined, "").versionMismatch).toBe(true);
  });
});

describe("requirementsUsable", () => {
  const status = (fields: Record<string, unknown>, requirements: Record<string, unknown> = { os: "windows-x64", verifiedVersion: "1.0" }) =>
    build("b", { hardwareStatus: fields as never, requirements });
  it.each([
    ["no status", build("b"), true],
    ["fixed, verified", status({ origin: "fixed", state: "verified" }), true],
    ["editor, verified, expired a second ago", status({ origin: "editor", state: "verified", expiresAt: new Date(now - 1000).toISOString() }), false],
    ["editor, verified, expires later", status({ origin: "editor", state: "verified", expiresAt: new Date(now + 1000).toISOString() }), true],
    ["editor without verified version", status({ origin: "editor", state: "verified", expiresAt: new Date(now + 1000).toISOString() }, { os: "windows-x64", verifiedVersion: " " }), false],
    ["origin none", status({ origin: "none", state: "verified" }), false],
    ["state review", status({ origin: "fixed", state: "review" }), false],
    ["no os", status({ origin: "fixed", state: "verified" }, { os: "" }), false],
    ["no os but automatic partial with environment", status({ origin: "automatic", state: "partial", environment: { platform: "windows" }, expiresAt: new Date(now + 1000).toISOString() }, { os: "", verifiedVersion: "1" }), true],
  ])("%s", (_, b, usable) => {
    expect(requirementsUsable(b, now)).toBe(usable);
    if (!usable) expect(checkRequirements(pc(), b, undefined, keyTranslate, undefined, now)).toEqual({ status: "pending", gpu: null, checks: [] });
  });
});

describe("launchBlocker", () => {
  const state = (over: Partial<BlockerState> = {}): BlockerState => ({
    exiting: false,
    exited: false,
    localBuilds: new Map(),
    transferJobs: [],
    ...over,
  });
  it("answers the first of its reasons in order", () => {
    const all = state({
      exiting: true,
      localBuilds: new Map([
        ["a", { operation: "launch" }],
        ["b", { snapshot: { running: true } }],
      ]),
      transferJobs: [{ phase: "verifying" }, { phase: "downloading" }],
    });
    expect(launchBlocker(all, "a")).toBe("the.launcher.is.exiting");
    const steps: [Partial<BlockerState>, string | undefined][] = [
      [{ exiting: false }, "launching"],
      [{ localBuilds: new Map([["c", { operation: "stop" }], ["b", { snapshot: { running: true } }]]) }, "wait.for.the.current.operation.to.finish"],
      [{ localBuilds: new Map([["b", { snapshot: { running: true } }]]) }, "verification.or.installation.is.in.progress.wait"],
      [{ transferJobs: [{ phase: "preparing" }, { phase: "queued" }] }, "wait.for.the.download.to.finish.or"],
      [{ transferJobs: [{ phase: "paused" }, { phase: "queued" }] }, "stop.any.other.running.build.first"],
    ];
    let current = all;
    for (const [change, expected] of steps) {
      current = { ...current, ...change };
      expect(launchBlocker(current, "a")).toBe(expected);
    }
    expect(launchBlocker(current, "b")).toBeUndefined();
    expect(launchBlocker(state({ exited: true }), "a")).toBe("the.launcher.is.exiting");
    expect(launchBlocker(state({ transferJobs: [{ phase: "paused" }] }), "a")).toBeUndefined();
  });
});

describe("checkRequirements on Linux", () => {
  // What the Linux probe can tell: no Windows 11 flag and no Direct3D facts on the adapter.
  const linuxPc = (overrides: Partial<HardwareSnapshot> = {}) =>
    pc({ os: "linux-x64", win11: undefined, gpus: [{ id: "gpu-0", name: "NVIDIA GeForce RTX 4070" }], drives: [{ id: "/", isSystem: true, isSsd: true, freeGb: 120 }], ...overrides });

  it("reads 64-bit Windows as 64-bit Linux, shows no Windows 11 row and never fails what it cannot tell", () => {
    const result = check(linuxPc(), full);
    expect(statuses(result.checks)).toEqual([
      "64.bit.linux.x64:compatible",
      "AVX2:compatible",
      "hardware.atLeastRam(capacity=16):compatible",
      "ssd.required.for.target.drive:compatible",
      "hardware.atLeastSystemSpace(capacity=20):compatible",
    ]);
    expect(result.gpu!.adapters[0].checks.map((r) => r.status)).toEqual(["pending", "pending", "pending"]);
    expect(result.status).toBe("pending");
    // A 32-bit or other system is still told apart.
    expect(check(linuxPc({ os: "linux-arm64" }), full).checks[0]).toEqual({ label: "64.bit.linux.x64", status: "incompatible" });
  });

  it("before the first snapshot the Linux shell decides the rows", () => {
    vi.stubGlobal("window", { __QUILLMERE_IPC__: { platform: "Linux", post: () => undefined } });
    try {
      expect(statuses(check(null, full).checks).slice(0, 2)).toEqual(["64.bit.linux.x64:pending", "AVX2:pending"]);
    } finally {
      vi.unstubAllGlobals();
    }
    expect(check(null, full).checks[1].label).toBe("Windows 11");
  });
});

describe("driveOfPath", () => {
  const linux = [{ id: "/" }, { id: "/mnt/games" }, { id: "/mnt/games/ssd" }, { id: "/home" }];
  it.each([
    ["", linux, undefined],
    ["D:\\Games\\Quillmere", [], "D:"],
    ["d:/games", [], "d:"],
    ["/mnt/games/ssd/quillmere", linux, "/mnt/games/ssd"],
    ["/mnt/games/ssd", linux, "/mnt/games/ssd"],
    ["/mnt/games-old/q", linux, "/"],
    ["/home/player/games", linux, "/home"],
    ["/srv/x", [{ id: "/home" }], ""],
    ["games", linux, ""],
  ])("%s", (path, drives, expected) => {
    expect(driveOfPath(path, drives)).toBe(expected);
  });
  it("feeds the SSD row of the drive a Linux install folder lies on", () => {
    const hw = pc({ drives: [{ id: "/", isSystem: true, isSsd: false }, { id: "/mnt/fast", isSsd: true }] });
    const ssd = build("ssd", { requirements: { ssdRequired: true } });
    expect(check(hw, ssd, driveOfPath("/mnt/fast/Quillmere", hw.drives)).checks[0].status).toBe("compatible");
  });
});

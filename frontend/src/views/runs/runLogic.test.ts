import { describe, expect, it } from "vitest";
import { buildSummary, comparableGroup, diagnosticText, formatExitCode, formatExitCodeWithCause, fpsChange, normalizeGpuName, playtestEligible, type Report } from "./runLogic";

const completed: Report = {
  id: "r2",
  version: "1.1.0",
  buildId: "b1",
  variantId: "v",
  result: "completed",
  role: "game",
  mods: "none_detected",
  gpu: "RTX 4070",
  consoleMode: "series-x",
  scene: "city",
  resolution: "1440p",
  upscale: "dlss",
  frameGen: "off",
  rtEnabled: true,
  settingsHash: "h",
  submissionId: "s1",
  releaseId: "rel",
  hardware: { cpuTier: "c", gpuTier: "g", vramBucket: "v", ramBucket: "r" },
  metrics: { source: "title", warmup: "excluded", effectiveSeconds: 300, sampleCount: 300, avgFps: 66.04, medianFps: 64.96 },
};
const baseline: Report = { ...completed, id: "r1", version: "1.0.0", metrics: { ...completed.metrics, avgFps: 60 } };
const hardware = { ramGb: 31.7, gpus: [{ name: "NVIDIA GeForce RTX 4070 (12 GB)" }] };

describe("exit codes", () => {
  it.each([
    [-1073741819, "0xC0000005", "0xC0000005 · Access violation"],
    [1, "1", "1"],
    [-1, "-1", "-1"],
    [0x887a0005 | 0, "0x887A0005", "0x887A0005 · Graphics device lost"],
    [-1073741510, "0xC000013A", "0xC000013A"],
  ])("%i is %s", (code, plain, withCause) => {
    expect(formatExitCode(code)).toBe(plain);
    expect(formatExitCodeWithCause("en", code)).toBe(withCause);
  });
});

describe("copied diagnostic", () => {
  it("keeps plain values and replaces anything that could carry a path, name or token", () => {
    const report: Report = {
      id: "x",
      appVersion: "1.0.0",
      buildId: "b1",
      version: "2.0.0",
      variantId: "C:\\Users\\ana\\token=abc",
      gpu: "NVIDIA GeForce RTX 4070",
      result: "failed",
      role: "game",
      code: -1073741819,
      category: "access-violation",
    };
    const text = diagnosticText("en", report, hardware);
    expect(text.split("\n")).toEqual([
      "Launcher  1.0.0",
      "Build  b1 · 2.0.0",
      "Variant  Unknown",
      "GPU  Unknown",
      "Current system RAM  32 GB",
      "Current GPU count  1",
      "Outcome  Unexpected exit",
      "Entry exit code  Unknown",
      "Process  Game",
      "Exit code  0xC0000005 · Access violation",
      "Diagnostic  Access violation",
    ]);
    expect(diagnosticText("en", { ...report, gpu: "RTX 4070 TI SUPER" }, null)).toContain("GPU  RTX 4070 TI SUPER");
    expect(diagnosticText("zh-Hans", report, null)).toContain("退出码  0xC0000005 · 访问冲突");
  });
});

describe("version comparison", () => {
  it("compares only like with like", () => {
    expect(normalizeGpuName("NVIDIA GeForce RTX 4070 (12 GB)")).toBe("rtx4070");
    expect(fpsChange(completed, baseline, hardware)).toBeCloseTo(10.0667, 3);
    expect(fpsChange({ ...completed, version: "1.0.0" }, baseline, hardware)).toBeUndefined();
    expect(fpsChange({ ...completed, scene: "mixed" }, baseline, hardware)).toBeUndefined();
    expect(fpsChange({ ...completed, upscale: "other" }, { ...baseline, upscale: "other" }, hardware)).toBeUndefined();
    expect(fpsChange(completed, baseline, { gpus: [{ name: "RTX 4070" }, { name: "GeForce RTX 4070" }] })).toBeUndefined();
  });
});

describe("playtest summary", () => {
  it("builds the summary in its key order, rounded to a tenth, with the window source", () => {
    const now = Date.now();
    const summary = buildSummary(completed, {}, now)!;
    expect(Object.keys(summary)).toEqual([
      "schemaVersion", "submissionId", "buildId", "releaseId", "variantId", "hardware", "scene", "consoleMode", "resolution",
      "upscale", "frameGen", "rtEnabled", "source", "warmup", "mods", "effectiveSeconds", "sampleCount", "avgFps", "medianFps",
    ]);
    expect([summary.avgFps, summary.medianFps, summary.source]).toEqual([66, 65, "window"]);
    const noRt = { ...completed, rtEnabled: null, scene: "unknown" };
    expect(buildSummary(noRt, {}, now)).toBeUndefined();
    expect(buildSummary(noRt, { rtEnabled: "off", scene: "bogus" }, now)).toMatchObject({ rtEnabled: false, scene: "unknown" });
    expect(playtestEligible({ ...completed, firstAttempt: now - 31 * 86_400_000 }, now)).toBe(false);
    expect(playtestEligible({ ...completed, role: "unknown" }, now)).toBe(false);
  });

  it("matches groups on every condition with at least ten ordered reports", () => {
    const summary = buildSummary(completed, {}, Date.now())!;
    const { schemaVersion: _s, submissionId: _i, warmup: _w, mods: _m, effectiveSeconds: _e, sampleCount: _c, avgFps: _a, medianFps: _d, ...conditions } = summary;
    const group = { ...conditions, reports: 10, medianFps: 60, p10Fps: 50, p90Fps: 70 };
    expect(comparableGroup([{ ...group, reports: 9 }, group], summary)).toBe(group);
    expect(comparableGroup([{ ...group, p10Fps: 61 }], summary)).toBeUndefined();
    expect(comparableGroup([{ ...group, scene: "indoor" }], summary)).toBeUndefined();
    expect(comparableGroup([{ ...group, hardware: { ...group.hardware, gpuTier: "x" } }], summary)).toBeUndefined();
  });
});

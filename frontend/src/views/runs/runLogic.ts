// Run reports as the history shows them: exit codes and causes, the copied diagnostic (only values that cannot
// carry a path, a token or a name), the version comparison and the anonymous playtest summary.
import type { HardwareSnapshot, RunMetrics, RunReport } from "../../domain/types";

export type Pair = readonly [zh: string, en: string];
export const pick = (locale: string, pair: Pair): string => (locale === "en" ? pair[1] : pair[0]);

/** A run's frame-time metrics as the history keeps them. */
export interface Metrics extends RunMetrics {
  sourceSwitches?: number;
  missingSeconds?: number;
  medianFps?: number;
  bandSeconds?: number[];
  series?: [number, number][];
}

/** A run report as the history lists it: the record the fit search reads, with what the history view adds. */
export interface Report extends RunReport {
  id: string;
  appVersion?: string;
  code?: number | null;
  entryCode?: number | null;
  category?: string | null;
  consecutive?: number;
  waitingSeconds?: number;
  gamingSeconds?: number;
  seconds?: number;
  sourceCoverage?: string;
  peakJobBytes?: number;
  peakWorkingSet?: number;
  peakRamPct?: number;
  metrics?: Metrics | null;
  hardware?: { cpuTier: string; gpuTier: string; vramBucket: string; ramBucket: string } | null;
  submissionId?: string;
  firstAttempt?: number | null;
  attemptPayload?: Summary | null;
  received?: boolean;
}

export interface LocalRuns {
  recording: boolean;
  reports: Report[];
  shaderStatus: "compiling" | "ready" | "invalid" | null;
}

export const causeTexts: Record<string, Pair> = {
  "dll-not-found": ["缺少依赖库", "Required library missing"],
  "entrypoint-not-found": ["找不到依赖库入口点", "Library entry point missing"],
  "dll-init-failed": ["依赖库初始化失败", "Library initialization failed"],
  "illegal-instruction": ["非法指令", "Illegal instruction"],
  "access-violation": ["访问冲突", "Access violation"],
  "fast-fail": ["进程快速终止", "Fast fail"],
  "no-memory": ["内存不足", "Insufficient memory"],
  "file-read": ["文件读取失败", "File read failed"],
  "image-format": ["可执行文件格式异常", "Invalid executable format"],
  "shader-files": ["着色器缺失或目录不匹配", "Missing or mismatched shader files"],
  "memory-allocation": ["分配内存失败", "Memory allocation failed"],
  "graphics-device-lost": ["图形设备丢失", "Graphics device lost"],
  panic: ["程序日志报告 panic", "Panic in the application log"],
  "launch-failed": ["未能创建进程", "Failed to create the process"],
};

export function causeText(locale: string, category: unknown): string {
  const pair = typeof category === "string" && Object.hasOwn(causeTexts, category) ? causeTexts[category] : undefined;
  return pick(locale, pair ?? ["原因未知", "Cause unknown"]);
}

const exitCauses = new Map<number, string>([
  [0xc0000135, "dll-not-found"],
  [0xc0000139, "entrypoint-not-found"],
  [0xc0000142, "dll-init-failed"],
  [0xc000001d, "illegal-instruction"],
  [0xc0000005, "access-violation"],
  [0xc0000409, "fast-fail"],
  [0xc0000017, "no-memory"],
  [0x887a0005, "graphics-device-lost"],
  [0x887a0006, "graphics-device-lost"],
]);

/** Status codes in hexadecimal, everything else in signed decimal. */
export function formatExitCode(code: number): string {
  const unsigned = code >>> 0;
  const status = (unsigned >= 0xc0000000 && unsigned <= 0xc0ffffff) || unsigned === 0x887a0005 || unsigned === 0x887a0006;
  return status ? `0x${unsigned.toString(16).toUpperCase().padStart(8, "0")}` : String(code | 0);
}

export function formatExitCodeWithCause(locale: string, code: number): string {
  const category = exitCauses.get(code >>> 0);
  return category ? `${formatExitCode(code)} · ${causeText(locale, category)}` : formatExitCode(code);
}

export const isExitCode = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);

export function outcomeText(locale: string, result: unknown): string {
  const table: Record<string, Pair> = {
    completed: ["正常退出", "Completed"],
    failed: ["异常退出", "Unexpected exit"],
    stopped: ["主动停止", "Stopped by player"],
    "not-started": ["未进入游戏", "Game did not start"],
  };
  return pick(locale, typeof result === "string" && Object.hasOwn(table, result) ? table[result] : ["结果未知", "Outcome unknown"]);
}

export function roleText(locale: string, role: unknown): string {
  if (role === "game") return pick(locale, ["游戏进程", "Game"]);
  if (role === "entry") return pick(locale, ["入口进程", "Entry"]);
  return pick(locale, ["未确认", "Unconfirmed"]);
}

export const unknownText = (locale: string) => pick(locale, ["未知", "Unknown"]);

const plainValue = /^[A-Za-z0-9_.+-]{1,64}$/;
const plainGpu = /^(RTX|GTX|RX|ARC) [AB]?[0-9]{3,4}( (TI|SUPER|XT|XTX|LAPTOP|MOBILE)){0,2}$/;

/**
 * The diagnostic a player may copy: one "label  value" line per row. Values that do not match their plain form
 * (an id, a version, a bare GPU model) read "Unknown", so no path, account or token can reach the clipboard.
 */
export function diagnosticText(locale: string, report: Report, hardware: HardwareSnapshot | null | undefined): string {
  const unknown = unknownText(locale);
  const plain = (value: unknown) => (typeof value === "string" && plainValue.test(value) ? value : unknown);
  const buildPart = [report.buildId, report.version].every((v) => typeof v === "string" && plainValue.test(v))
    ? `${report.buildId} · ${report.version}`
    : unknown;
  const ram = hardware?.ramGb;
  const gpus = Array.isArray(hardware?.gpus) ? hardware.gpus.length : 0;
  const rows: [Pair, string][] = [
    [["启动器", "Launcher"], plain(report.appVersion)],
    [["构建", "Build"], buildPart],
    [["变体", "Variant"], plain(report.variantId)],
    [["GPU", "GPU"], typeof report.gpu === "string" && plainGpu.test(report.gpu) ? report.gpu : unknown],
    [["当前系统 RAM", "Current system RAM"], typeof ram === "number" && Number.isFinite(ram) && ram !== 0 ? `${Math.round(ram)} GB` : unknown],
    [["当前显卡数量", "Current GPU count"], gpus > 0 ? String(gpus) : unknown],
    [["运行结果", "Outcome"], outcomeText(locale, report.result)],
    [["入口退出码", "Entry exit code"], isExitCode(report.entryCode) ? formatExitCode(report.entryCode) : unknown],
    [["进程角色", "Process"], roleText(locale, report.role)],
    [["退出码", "Exit code"], isExitCode(report.code) ? formatExitCodeWithCause(locale, report.code) : unknown],
    [["错误摘要", "Diagnostic"], causeText(locale, report.category)],
  ];
  return rows.map(([label, value]) => `${pick(locale, label)}  ${value}`).join("\n");
}

/** A GPU name reduced to its model: no vendor words, memory sizes or spaces. */
export function normalizeGpuName(name: string): string {
  return name
    .toLowerCase()
    .replace(/\(?\s*\d+\s*gb\s*\)?/g, "")
    .replace(/\b(nvidia|geforce|intel|amd|radeon|graphics|gpu)\b/g, "")
    .replace(/\s+/g, "");
}

const specific = (value: unknown) => typeof value === "string" && value !== "" && value !== "unknown" && value !== "other";

/** The change in average FPS of `run` against `baseline` in percent, or undefined when the two cannot be compared. */
export function fpsChange(run: Report, baseline: Report, hardware: HardwareSnapshot | null | undefined): number | undefined {
  if (typeof run.gpu !== "string" || run.gpu === "") return undefined;
  const wanted = normalizeGpuName(run.gpu);
  const adapters = Array.isArray(hardware?.gpus) ? hardware.gpus : [];
  if (adapters.filter((gpu) => typeof gpu.name === "string" && normalizeGpuName(gpu.name) === wanted).length !== 1) return undefined;
  if (run.result !== "completed" || baseline.result !== "completed") return undefined;
  if (run.role === "unknown" || baseline.role === "unknown" || !run.role || !baseline.role) return undefined;
  if (run.version === baseline.version || run.buildId !== baseline.buildId || (run.variantId ?? "") !== (baseline.variantId ?? "")) return undefined;
  if (run.mods !== "none_detected" || baseline.mods !== "none_detected" || run.scene === "mixed") return undefined;
  const a = run.metrics;
  const b = baseline.metrics;
  if (!a || !b || a.warmup !== "excluded" || b.warmup !== "excluded") return undefined;
  if (!((a.effectiveSeconds ?? 0) > 0) || !((b.effectiveSeconds ?? 0) > 0) || !((b.avgFps ?? 0) > 0)) return undefined;
  if (a.source !== b.source || a.source === "mixed" || !a.source) return undefined;
  if (typeof run.rtEnabled !== "boolean" || run.rtEnabled !== baseline.rtEnabled) return undefined;
  for (const key of ["consoleMode", "gpu", "scene", "resolution", "upscale", "frameGen", "settingsHash"] as const) {
    if (!specific(run[key]) || run[key] !== baseline[key]) return undefined;
  }
  const change = ((a.avgFps ?? NaN) / (b.avgFps as number) - 1) * 100;
  return Number.isFinite(change) ? change : undefined;
}

// ---- anonymous playtests ----

export const dimensions = {
  scene: ["city", "indoor", "driving", "mission", "outdoor", "mixed", "unknown"],
  resolution: ["720p", "900p", "1080p", "1440p", "1600p", "2160p", "other", "unknown"],
  upscale: ["off", "dlss", "fsr", "xess", "other", "unknown"],
  frameGen: ["off", "on", "unknown"],
  rtEnabled: ["off", "on"],
} as const;

export type Dimension = keyof typeof dimensions;
export type Choices = Partial<Record<Dimension, string>>;

export const dimensionLabels: Record<Dimension, Pair> = {
  scene: ["场景", "Scene"],
  resolution: ["分辨率", "Resolution"],
  upscale: ["超分", "Upscaling"],
  frameGen: ["帧生成", "Frame generation"],
  rtEnabled: ["光线追踪", "Ray tracing"],
};

const zhCaptions: Record<string, string> = {
  city: "城市",
  indoor: "室内",
  driving: "驾驶",
  mission: "任务",
  outdoor: "户外",
  mixed: "混合",
  other: "其他",
  unknown: "不确定",
  off: "关",
  on: "开",
};

export function valueCaption(locale: string, value: string): string {
  if (locale !== "en" && Object.hasOwn(zhCaptions, value)) return zhCaptions[value];
  return value.endsWith("p") ? value : value.toUpperCase();
}

export interface Summary {
  schemaVersion: 1;
  submissionId: string;
  buildId: string;
  releaseId: string;
  variantId: string;
  hardware: { cpuTier: string; gpuTier: string; vramBucket: string; ramBucket: string };
  scene: string;
  consoleMode: string;
  resolution: string;
  upscale: string;
  frameGen: string;
  rtEnabled: boolean;
  source: string;
  warmup: string;
  mods: string;
  effectiveSeconds: number;
  sampleCount: number;
  avgFps: number;
  medianFps: number;
}

const thirtyDays = 30 * 86_400_000;

export function playtestEligible(report: Report, now: number): boolean {
  const m = report.metrics;
  if (!report.hardware || !report.settingsHash || report.result !== "completed" || report.role === "unknown" || !report.role) return false;
  if (!m || !((m.effectiveSeconds ?? 0) > 0) || !((m.sampleCount ?? 0) > 0) || !((m.avgFps ?? 0) > 0)) return false;
  const first = report.firstAttempt;
  if (typeof first !== "number") return true;
  return now >= first && now - first < thirtyDays;
}

/** The dimensions the report did not detect, which the player may fill in. */
export function undetected(report: Report): Dimension[] {
  const out: Dimension[] = [];
  for (const key of ["scene", "resolution", "upscale", "frameGen"] as const) {
    if (!report[key] || report[key] === "unknown") out.push(key);
  }
  if (typeof report.rtEnabled !== "boolean") out.push("rtEnabled");
  return out;
}

const tenth = (x: number) => Math.round(x * 10) / 10;

export function buildSummary(report: Report, choices: Choices, now: number): Summary | undefined {
  if (!playtestEligible(report, now) || !report.metrics || !report.hardware) return undefined;
  const rt = typeof report.rtEnabled === "boolean" ? report.rtEnabled : choices.rtEnabled === "on" ? true : choices.rtEnabled === "off" ? false : undefined;
  if (rt === undefined) return undefined;
  const dim = (key: "scene" | "resolution" | "upscale" | "frameGen") => {
    const own = report[key];
    const value = own && own !== "unknown" ? own : choices[key];
    return value && (dimensions[key] as readonly string[]).includes(value) ? value : "unknown";
  };
  const m = report.metrics;
  const h = report.hardware;
  return {
    schemaVersion: 1,
    submissionId: report.submissionId ?? "",
    buildId: report.buildId ?? "",
    releaseId: report.releaseId ?? "",
    variantId: report.variantId ?? "",
    hardware: { cpuTier: h.cpuTier, gpuTier: h.gpuTier, vramBucket: h.vramBucket, ramBucket: h.ramBucket },
    scene: dim("scene"),
    consoleMode: report.consoleMode ?? "",
    resolution: dim("resolution"),
    upscale: dim("upscale"),
    frameGen: dim("frameGen"),
    rtEnabled: rt,
    source: m.source === "title" ? "window" : (m.source ?? ""),
    warmup: m.warmup ?? "",
    mods: report.mods ?? "",
    effectiveSeconds: m.effectiveSeconds ?? 0,
    sampleCount: m.sampleCount ?? 0,
    avgFps: tenth(m.avgFps ?? 0),
    medianFps: tenth(m.medianFps ?? 0),
  };
}

export interface PlaytestGroup {
  [member: string]: unknown;
  hardware?: Record<string, unknown>;
  reports?: unknown;
  medianFps?: unknown;
  p10Fps?: unknown;
  p90Fps?: unknown;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The first group of the reply that describes the same conditions with enough reports to mean something. */
export function comparableGroup(groups: unknown, summary: Summary): PlaytestGroup | undefined {
  if (!Array.isArray(groups)) return undefined;
  const keys = ["buildId", "releaseId", "variantId", "scene", "consoleMode", "resolution", "upscale", "frameGen", "rtEnabled", "source"] as const;
  return groups.find((group: PlaytestGroup) => {
    if (typeof group !== "object" || group === null) return false;
    if (!keys.every((key) => group[key] === summary[key])) return false;
    const hw = group.hardware;
    if (!hw || !(["cpuTier", "gpuTier", "ramBucket", "vramBucket"] as const).every((k) => hw[k] === summary.hardware[k])) return false;
    if (!Number.isSafeInteger(group.reports) || (group.reports as number) < 10) return false;
    if (!finite(group.medianFps) || !finite(group.p10Fps) || !finite(group.p90Fps)) return false;
    return group.p10Fps <= group.medianFps && group.medianFps <= group.p90Fps;
  });
}

export const playtestCodeTexts: Record<string, Pair> = {
  invalid_request: ["记录或版本已变化，请重新打开报告。", "Report or version changed. Reopen the report."],
  rate_limited: ["请求过于频繁，请稍后手动重试。", "Rate limited. Try again later."],
  expired: ["本局已超过重试期限。", "The retry window has expired."],
  not_started: ["尚未发送，请检查服务与报告设置。", "Nothing sent. Check the service and report settings."],
  receipt_not_saved: ["已收件。本机无法保存回执，重试不会重复计数。", "Received. Local receipt unavailable. Retrying will not count twice."],
  unavailable: ["服务暂不可用，仅保留本机记录。不会自动重试。", "Service unavailable. The report stays local. No automatic retry."],
};

export function playtestCodeText(locale: string, code: unknown): string {
  const text = typeof code === "string" && Object.hasOwn(playtestCodeTexts, code) ? playtestCodeTexts[code] : playtestCodeTexts.unavailable;
  return pick(locale, text);
}

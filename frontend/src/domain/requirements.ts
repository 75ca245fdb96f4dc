// Whether this PC meets a build's published hardware requirements, row by row, and what keeps a managed action
// from starting now.
import type { LauncherBuild } from "../catalog/types";
import { shellPlatform } from "../bridge/ipc";
import { defaultTranslate, type Translate } from "../i18n/translate";
import { findDrive } from "./drives";
import { isRecord, knownFlag, knownNumber, type DriveInfo, type GpuAdapterInfo, type HardwareSnapshot } from "./types";

export type CheckStatus = "compatible" | "incompatible" | "pending";

export interface CheckRow {
  label: string;
  status: CheckStatus;
  detected?: string;
}

export interface AdapterAssessment {
  id: string | undefined;
  name: string | undefined;
  status: CheckStatus;
  checks: CheckRow[];
}

export interface GpuAssessment {
  status: CheckStatus;
  adapters: AdapterAssessment[];
}

export interface RequirementAssessment {
  status: CheckStatus;
  checks: CheckRow[];
  gpu: GpuAssessment | null;
  partial?: true;
  checkedOnly?: true;
  verifiedVersion?: string;
  versionMismatch?: true;
}

export interface BuildRequirements {
  os: string;
  win11: boolean;
  avx2: boolean;
  dx12?: boolean;
  dx12MeshShaders: boolean;
  shaderModel: string;
  verifiedVersion?: string;
  barycentrics?: boolean;
  dxr?: boolean;
  nvidiaRtx: boolean;
  minRamGb: number;
  ssdRequired: boolean;
  minSystemFreeGb: number;
}

export interface ReviewFlags {
  x86: boolean;
  barriers: boolean;
  tier3: boolean;
  wave32: boolean;
  other: boolean;
  partial: boolean;
}

interface HardwareStatusLike {
  origin?: string;
  state?: string;
  environment?: unknown;
  reasons?: unknown;
  disputedFields?: unknown;
  uncovered?: unknown;
  expiresAt?: unknown;
}

/** A row from a tri-state value: unknown is pending, true compatible, anything else incompatible. */
export function checkRow(label: string, value: boolean | undefined | null, detected?: string): CheckRow {
  const status: CheckStatus = value === undefined || value === null ? "pending" : value === true ? "compatible" : "incompatible";
  return detected === undefined ? { label, status } : { label, status, detected };
}

export function combineCheckStatus(statuses: readonly { status: CheckStatus }[]): CheckStatus {
  if (statuses.some((row) => row.status === "incompatible")) return "incompatible";
  if (statuses.length === 0 || statuses.some((row) => row.status === "pending")) return "pending";
  return "compatible";
}

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function readHardwareReview(status: HardwareStatusLike | undefined, hardwareReview?: boolean): ReviewFlags {
  const uncovered = new Set(textList(status?.uncovered));
  const take = (entry: string) => uncovered.delete(entry);
  const x86 = take("x86_64_v3");
  const barriers = take("enhancedBarriers");
  const tier3 = take("resourceBindingTier3");
  const wave32 = take("wave32");
  const anyOfFour = x86 || barriers || tier3 || wave32;
  const other = uncovered.size > 0;
  const reasons = textList(status?.reasons);
  const partial =
    other ||
    reasons.some((reason) => reason !== "uncovered_capability") ||
    (reasons.length > 0 && !anyOfFour) ||
    textList(status?.disputedFields).length > 0 ||
    ((status?.state === "partial" || hardwareReview === true) && (!anyOfFour || status?.environment !== undefined));
  return { x86, barriers, tier3, wave32, other, partial };
}

const twoNumbers = /^(\d+)\.(\d+)$/;

/** Compares shader models "6.10" ≥ "6.6" by their numbers; nothing when either is not of that form. */
export function shaderModelAtLeast(detected: unknown, required: unknown): boolean | undefined {
  if (typeof detected !== "string" || typeof required !== "string") return undefined;
  const have = twoNumbers.exec(detected);
  const want = twoNumbers.exec(required);
  if (!have || !want) return undefined;
  const [haveMajor, haveMinor] = [Number(have[1]), Number(have[2])];
  const [wantMajor, wantMinor] = [Number(want[1]), Number(want[2])];
  return haveMajor > wantMajor || (haveMajor === wantMajor && haveMinor >= wantMinor);
}

function requirementsOf(build: LauncherBuild): BuildRequirements {
  return (isRecord(build.requirements) ? build.requirements : {}) as unknown as BuildRequirements;
}

function hardwareReviewFlag(build: LauncherBuild): boolean | undefined {
  return isRecord(build.sync) ? knownFlag(build.sync.hardwareReview) : undefined;
}

/** Whether a build's published requirements may be checked at all at this time. */
export function requirementsUsable(build: LauncherBuild, now: number = Date.now()): boolean {
  const status = build.hardwareStatus as HardwareStatusLike | undefined;
  if (!status) return true;
  const requirements = requirementsOf(build);
  const automaticPartial = status.origin === "automatic" && status.state === "partial" && status.environment !== undefined;
  if (!requirements.os && !automaticPartial) return false;
  if (status.origin === "none") return false;
  if (status.state !== "verified" && status.state !== "partial") return false;
  if (status.origin === "fixed") return true;
  const verified = typeof requirements.verifiedVersion === "string" ? requirements.verifiedVersion.trim() : "";
  const expires = typeof status.expiresAt === "string" ? Date.parse(status.expiresAt) : NaN;
  return verified !== "" && Number.isFinite(expires) && expires > now;
}

const gb = (value: number) => String(Math.round(value * 10) / 10);

export function checkGpuAdapters(
  adapters: readonly GpuAdapterInfo[] | undefined,
  requirements: BuildRequirements,
  flags: ReviewFlags,
  translate: Translate = defaultTranslate,
): GpuAssessment | null {
  const shaderModel = typeof requirements.shaderModel === "string" ? requirements.shaderModel : "";
  const needsDx12 =
    requirements.dx12 === true ||
    requirements.dx12MeshShaders === true ||
    shaderModel !== "" ||
    requirements.barycentrics === true ||
    requirements.dxr === true ||
    flags.barriers ||
    flags.tier3 ||
    flags.wave32;
  if (!needsDx12 && requirements.nvidiaRtx !== true) return null;
  const assessed = (adapters ?? []).filter(isRecord).map((adapter): AdapterAssessment => {
    const rows: CheckRow[] = [];
    if (needsDx12) rows.push(checkRow("DirectX 12", knownFlag(adapter.dx12)));
    if (requirements.dx12MeshShaders === true) rows.push(checkRow("Mesh Shaders", knownFlag(adapter.meshShaders)));
    if (shaderModel !== "") rows.push(checkRow(`Shader Model ${shaderModel}`, shaderModelAtLeast(adapter.shaderModel, shaderModel)));
    if (flags.barriers) rows.push(checkRow(translate("hardware.barriers"), knownFlag(adapter.enhancedBarriers)));
    if (flags.tier3) {
      const tier = knownNumber(adapter.resourceBindingTier);
      const detected = tier !== undefined && tier < 3 ? translate("hardware.detectedTier", { tier }) : undefined;
      rows.push(checkRow(translate("hardware.binding"), tier === undefined ? undefined : tier >= 3, detected));
    }
    if (flags.wave32) rows.push(checkRow(translate("hardware.wave32"), knownFlag(adapter.wave32)));
    if (requirements.barycentrics === true) rows.push(checkRow("SV_Barycentrics", knownFlag(adapter.barycentrics)));
    if (requirements.dxr === true) rows.push(checkRow("DirectX Raytracing (DXR)", knownFlag(adapter.dxr)));
    if (requirements.nvidiaRtx === true) rows.push(checkRow("NVIDIA RTX", knownFlag(adapter.nvidiaRtx)));
    return {
      id: typeof adapter.id === "string" ? adapter.id : undefined,
      name: typeof adapter.name === "string" ? adapter.name : undefined,
      status: combineCheckStatus(rows),
      checks: rows,
    };
  });
  // One suitable adapter is enough, whatever the others are.
  let status: CheckStatus;
  if (assessed.some((a) => a.status === "compatible")) status = "compatible";
  else if (assessed.length === 0 || assessed.some((a) => a.status === "pending")) status = "pending";
  else status = "incompatible";
  return { status, adapters: assessed };
}

/** Whether this PC runs the Linux launcher: its snapshot says so, or before there is one, the shell. */
function onLinux(hw: HardwareSnapshot): boolean {
  return typeof hw.os === "string" ? hw.os.startsWith("linux-") : shellPlatform() === "Linux";
}

/**
 * The assessment of a build on this PC. `drive` is a drive id, a drive record, or nothing for the system drive;
 * `version` is the release asked about, undefined when it does not matter (an empty text counts as given).
 */
export function checkRequirements(
  hardware: HardwareSnapshot | null | undefined,
  build: LauncherBuild,
  drive?: string | DriveInfo | null,
  translate: Translate = defaultTranslate,
  version?: string,
  now: number = Date.now(),
): RequirementAssessment {
  if (!requirementsUsable(build, now)) return { status: "pending", gpu: null, checks: [] };
  const requirements = requirementsOf(build);
  const verifiedVersion = typeof requirements.verifiedVersion === "string" ? requirements.verifiedVersion : undefined;
  if (verifiedVersion !== undefined && version !== undefined && verifiedVersion !== version) {
    return { status: "pending", gpu: null, checks: [], verifiedVersion, versionMismatch: true };
  }
  const hw: HardwareSnapshot = isRecord(hardware) ? hardware : {};
  const flags = readHardwareReview(build.hardwareStatus as HardwareStatusLike | undefined, hardwareReviewFlag(build));
  const gpu = checkGpuAdapters(Array.isArray(hw.gpus) ? hw.gpus : undefined, requirements, flags, translate);
  const drives = Array.isArray(hw.drives) ? hw.drives.filter(isRecord) : [];
  const systemDrive = drives.find((d) => d.isSystem === true);
  const target = typeof drive === "string" ? findDrive(drives, drive) : isRecord(drive) ? drive : systemDrive;

  const rows: CheckRow[] = [];
  const linux = onLinux(hw);
  const os = typeof requirements.os === "string" ? requirements.os : "";
  if (os !== "") {
    // The catalog asks for 64-bit Windows; the Linux launcher runs the same builds on 64-bit Linux.
    const wanted = linux && os === "windows-x64" ? "linux-x64" : os;
    const label = os === "windows-x64" ? translate(linux ? "64.bit.linux.x64" : "64.bit.windows.x64") : os;
    rows.push(checkRow(label, typeof hw.os === "string" ? hw.os === wanted : undefined));
  }
  // Windows 11 says nothing about a Linux system.
  if (requirements.win11 === true && !linux) rows.push(checkRow("Windows 11", knownFlag(hw.win11)));
  if (flags.x86) rows.push(checkRow("x86-64-v3", knownFlag(hw.x86_64V3)));
  if (requirements.avx2 === true) rows.push(checkRow("AVX2", knownFlag(hw.avx2)));
  const minRam = knownNumber(requirements.minRamGb) ?? 0;
  if (minRam !== 0) {
    const ram = knownNumber(hw.ramGb);
    rows.push(
      checkRow(
        translate("hardware.atLeastRam", { capacity: minRam }),
        ram === undefined ? undefined : ram >= minRam,
        ram === undefined ? undefined : translate("hardware.detectedRam", { capacity: gb(ram) }),
      ),
    );
  }
  if (requirements.ssdRequired === true) rows.push(checkRow(translate("ssd.required.for.target.drive"), knownFlag(target?.isSsd)));
  const minFree = knownNumber(requirements.minSystemFreeGb) ?? 0;
  if (minFree !== 0) {
    const free = knownNumber(systemDrive?.freeGb);
    rows.push(
      checkRow(
        translate("hardware.atLeastSystemSpace", { capacity: minFree }),
        free === undefined ? undefined : free >= minFree,
        free === undefined ? undefined : translate("hardware.detectedFreeSpace", { capacity: gb(free) }),
      ),
    );
  }
  const combined = combineCheckStatus(gpu ? [...rows, { status: gpu.status }] : rows);
  const result: RequirementAssessment = { status: combined, checks: rows, gpu };
  if (flags.partial) result.partial = true;
  if (combined === "compatible" && flags.partial) {
    result.status = "pending";
    result.checkedOnly = true;
  }
  if (verifiedVersion !== undefined) result.verifiedVersion = verifiedVersion;
  return result;
}

// ---- launch blockers ----

export interface BlockerState {
  exiting: boolean;
  exited: boolean;
  localBuilds: ReadonlyMap<string, { operation?: string; snapshot?: { running?: unknown } }>;
  transferJobs: readonly { phase: string }[];
}

const runningPhases = new Set(["preparing", "downloading", "resuming", "verifying"]);

/** The message key of the first reason why a managed action on this build may not start now, or nothing. */
export function launchBlocker(state: BlockerState, buildId: string): string | undefined {
  if (state.exiting || state.exited) return "the.launcher.is.exiting";
  if (state.localBuilds.get(buildId)?.operation === "launch") return "launching";
  for (const entry of state.localBuilds.values()) {
    if (entry.operation) return "wait.for.the.current.operation.to.finish";
  }
  const running = state.transferJobs.filter((job) => runningPhases.has(job.phase));
  if (running.some((job) => job.phase === "verifying")) return "verification.or.installation.is.in.progress.wait";
  if (running.length > 0) return "wait.for.the.download.to.finish.or";
  for (const [id, entry] of state.localBuilds) {
    if (id !== buildId && entry.snapshot?.running === true) return "stop.any.other.running.build.first";
  }
  return undefined;
}

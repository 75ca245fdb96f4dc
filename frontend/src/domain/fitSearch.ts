// Which build of the catalog this PC should install: walk the promising builds, fetch their packages one at a
// time, check the exact release, pick the variant for this PC's adapter, and rank the builds that qualify by this
// PC's own past runs.
import type { BootstrapResponse, LauncherBuild, PackagesResponse } from "../catalog/types";
import type { CommandName } from "../generated/commands";
import { hasRevokedDigest, isDigestText } from "./digests";
import { gpuModelKey } from "./gpuModel";
import { choosePackage, hasGpuRules, launchableFiles, matchingAdapters, type PackageFile } from "./packages";
import { checkRequirements, type RequirementAssessment } from "./requirements";
import { isRecord, knownNumber, type GpuAdapterInfo, type HardwareSnapshot, type RunReport } from "./types";

export { gpuModelKey };

/** The command that reads a build's local run history. */
export const runHistoryCommand = "managed_run_history" satisfies CommandName;

export type FitReason = "matched" | "choose" | "packageOnly" | "incompatible" | "noVariant" | "unverified" | "noPackage" | "unavailable";

export interface FitEvidence {
  gpu: string;
  resolution: string;
  scene: string;
  source: string;
  fps: number;
  seconds: number;
  runs: number;
  compared: number;
  vramGb?: number;
  peakVramMb?: number;
}

export interface FitOutcome {
  reason: FitReason;
  build?: LauncherBuild;
  version?: string;
  label?: string;
  gpuIds?: string[];
  adapters?: string[];
  needsGame?: boolean;
  fallbackLatest?: string;
  evidence?: FitEvidence;
}

export interface FitCandidate {
  offer: FitOutcome;
  response: PackagesResponse;
  targets: PackageFile[];
  adapters: GpuAdapterInfo[];
  gameBase: unknown;
}

export type PackagesFetcher = (buildId: string) => Promise<PackagesResponse | null | undefined>;
export type HistoryReader = (buildId: string) => Promise<unknown>;
export type CancelledTest = () => boolean;

/** The desktop app's reader: the reports of a build's local run history. */
export function runHistoryReader(
  invoke: (name: typeof runHistoryCommand, args: { buildId: string; action: string }) => Promise<unknown>,
): HistoryReader {
  return async (buildId) => {
    const runs = await invoke(runHistoryCommand, { buildId, action: "read" });
    return isRecord(runs) && Array.isArray(runs.reports) ? runs.reports : [];
  };
}

const trustedTiers = new Set(["upstream_release", "local_test"]);
const unspecific = new Set(["mixed", "other", "unknown", "default"]);

export function isSpecificValue(value: unknown): boolean {
  return typeof value === "string" && value !== "" && !unspecific.has(value);
}

export function vramFit(evidence: FitEvidence | undefined): 1 | 0 | -1 {
  if (!evidence || evidence.vramGb === undefined || evidence.peakVramMb === undefined) return 0;
  return evidence.peakVramMb <= evidence.vramGb * 1024 ? 1 : -1;
}

const adaptersOf = (hardware: HardwareSnapshot | null | undefined): GpuAdapterInfo[] =>
  Array.isArray(hardware?.gpus) ? hardware.gpus.filter(isRecord) : [];

const positive = (value: unknown): number | undefined => {
  const number = knownNumber(value);
  return number !== undefined && number > 0 ? number : undefined;
};

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value !== "";

/** The evidence one run report gives for a candidate on this PC, with the key of runs it can be compared with. */
export function runEvidence(
  candidate: FitCandidate,
  hardware: HardwareSnapshot | null | undefined,
  report: RunReport,
): { key: string; data: FitEvidence } | undefined {
  if (!isRecord(report)) return undefined;
  const response = candidate.response;
  if (report.buildId !== response.buildId || report.releaseId !== response.releaseId || report.version !== response.version) return undefined;
  if (report.result !== "completed" || typeof report.role !== "string" || report.role === "unknown" || report.mods !== "none_detected") return undefined;
  if (!nonEmpty(report.gpu) || !nonEmpty(report.resolution) || !nonEmpty(report.scene) || typeof report.rtEnabled !== "boolean") return undefined;
  const settings = [report.consoleMode, report.resolution, report.scene, report.frameGen, report.upscale, report.settingsHash];
  if (!settings.every(isSpecificValue)) return undefined;
  const metrics = report.metrics;
  if (!isRecord(metrics) || metrics.warmup !== "excluded" || (metrics.source !== "engine" && metrics.source !== "title")) return undefined;
  const seconds = positive(metrics.effectiveSeconds);
  const fps = positive(metrics.avgFps);
  if (seconds === undefined || positive(metrics.sampleCount) === undefined || fps === undefined) return undefined;
  const sameModel = adaptersOf(hardware).filter((adapter) => gpuModelKey(adapter.name) === report.gpu);
  if (sameModel.length !== 1) return undefined;
  const adapter = sameModel[0];
  if (!candidate.adapters.includes(adapter)) return undefined;
  const variantId = report.variantId ?? null;
  const file = candidate.targets.find((f) => f.assetId === report.assetId && (f.variant?.id ?? null) === variantId);
  if (!file) return undefined;
  if (hasGpuRules(file) && !matchingAdapters(file, hardware).includes(adapter)) return undefined;
  const key = JSON.stringify([
    candidate.gameBase,
    adapter.id,
    report.consoleMode,
    report.scene,
    report.resolution,
    report.upscale,
    report.frameGen,
    report.rtEnabled,
    report.settingsHash,
    metrics.source,
  ]);
  const data: FitEvidence = {
    gpu: typeof adapter.name === "string" ? adapter.name : "",
    resolution: report.resolution,
    scene: report.scene,
    source: metrics.source,
    fps,
    seconds,
    runs: 1,
    compared: 0,
  };
  const vram = positive(adapter.vramGb);
  if (vram !== undefined) data.vramGb = vram;
  const peak = positive(report.peakVramMb);
  if (peak !== undefined) data.peakVramMb = peak;
  return { key, data };
}

function merge(into: FitEvidence, next: FitEvidence): void {
  const seconds = into.seconds + next.seconds;
  into.fps = (into.fps * into.seconds + next.fps * next.seconds) / seconds;
  into.seconds = seconds;
  into.runs += 1;
  if (next.peakVramMb !== undefined) into.peakVramMb = Math.max(into.peakVramMb ?? next.peakVramMb, next.peakVramMb);
}

export async function rankFitCandidates(
  candidates: readonly FitCandidate[],
  hardware: HardwareSnapshot | null | undefined,
  reader: HistoryReader | null | undefined,
  cancelled: CancelledTest,
): Promise<{ candidate: FitCandidate; evidence: FitEvidence | undefined }> {
  const own: (FitEvidence | undefined)[] = candidates.map(() => undefined);
  const groups = new Map<string, Map<number, FitEvidence>>();
  if (reader) {
    for (let index = 0; index < candidates.length; index += 1) {
      if (cancelled()) break;
      let reports: unknown;
      try {
        reports = await reader(candidates[index].offer.build?.buildId ?? "");
      } catch {
        reports = [];
      }
      if (cancelled()) break;
      const newestFirst = (Array.isArray(reports) ? reports.filter(isRecord) : []).sort(
        (a, b) => (knownNumber(b.createdAt) ?? 0) - (knownNumber(a.createdAt) ?? 0),
      ) as RunReport[];
      for (const report of newestFirst) {
        const evidence = runEvidence(candidates[index], hardware, report);
        if (!evidence) continue;
        let group = groups.get(evidence.key);
        if (!group) {
          group = new Map();
          groups.set(evidence.key, group);
        }
        const record = group.get(index);
        if (record) merge(record, evidence.data);
        else {
          group.set(index, evidence.data);
          own[index] ??= evidence.data;
        }
      }
    }
  }
  let comparison: Map<number, FitEvidence> | undefined;
  for (const group of groups.values()) {
    if (group.size >= 2 && group.size > (comparison?.size ?? 0)) comparison = group;
  }
  if (comparison) for (const record of comparison.values()) record.compared = comparison.size;
  const ranked = candidates.map((candidate, index) => ({ candidate, index, evidence: comparison?.get(index) ?? own[index] }));
  ranked.sort((a, b) => {
    const fit = vramFit(b.evidence) - vramFit(a.evidence);
    if (fit !== 0) return fit;
    const aCompared = (a.evidence?.compared ?? 0) > 0;
    const bCompared = (b.evidence?.compared ?? 0) > 0;
    if (aCompared !== bCompared) return aCompared ? -1 : 1;
    if (aCompared && bCompared && a.evidence!.fps !== b.evidence!.fps) return b.evidence!.fps - a.evidence!.fps;
    return a.index - b.index;
  });
  return { candidate: ranked[0].candidate, evidence: ranked[0].evidence };
}

function validFile(file: PackageFile): boolean {
  const entries = file.verifiedEntries ?? [];
  return (
    nonEmpty(file.assetId) &&
    typeof file.bytes === "number" &&
    file.bytes > 0 &&
    isDigestText(file.digest) &&
    entries.length === 1 &&
    typeof entries[0] === "string" &&
    entries[0].toLowerCase().endsWith(".exe")
  );
}

/** Drops members left undefined, so an outcome carries only what applies to it. */
function outcome(fields: FitOutcome): FitOutcome {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined)) as unknown as FitOutcome;
}

export async function findBestBuild(
  bootstrap: BootstrapResponse,
  hardware: HardwareSnapshot | null | undefined,
  drive: string | undefined,
  fetchPackages: PackagesFetcher,
  cancelled: CancelledTest,
  readHistory?: HistoryReader | null,
): Promise<FitOutcome> {
  const policy = bootstrap.clientPolicy;
  const revokedIds = new Set(policy?.revokedBuildIds ?? []);
  const assessed = bootstrap.builds
    .filter((build) => build.packageAvailability !== "withdrawn" && !revokedIds.has(build.buildId))
    .map((build) => ({ build, assessment: checkRequirements(hardware, build, drive) }));
  const tryable = assessed.filter(({ build }) => build.packageAvailability === "available" || build.upstreamManaged === true);
  const toTry = [
    ...tryable.filter((entry) => entry.assessment.status === "compatible"),
    ...tryable.filter((entry) => entry.assessment.status !== "compatible"),
  ];
  const adapters = adaptersOf(hardware);

  let noted: FitOutcome | undefined;
  let packagesUnverified = false;
  let fallbackOffer: FitOutcome | undefined;
  const ranked: FitCandidate[] = [];
  const noteUnlessDecided = (next: FitOutcome) => {
    if (!noted || noted.reason === "unverified") noted = next;
  };

  for (const { build, assessment } of toTry) {
    if (cancelled()) break;
    const requirements = isRecord(build.requirements) ? build.requirements : {};
    const verifiedVersion = typeof requirements.verifiedVersion === "string" ? requirements.verifiedVersion : "";
    if (assessment.status === "incompatible" && !verifiedVersion) {
      noted ??= outcome({ reason: "incompatible", build });
      continue;
    }
    let reply: PackagesResponse | null | undefined;
    try {
      reply = await fetchPackages(build.buildId);
    } catch {
      reply = null;
    }
    if (cancelled()) break;
    if (!isRecord(reply) || reply.buildId !== build.buildId || reply.stale === true || typeof reply.version !== "string" || !reply.version.trim()) {
      packagesUnverified = true;
      continue;
    }
    if (reply.availability !== "available" || hasRevokedDigest(reply, policy?.revokedDigests) || !trustedTiers.has(reply.trustTier as string)) continue;
    const files = launchableFiles(reply).filter(validFile);
    if (files.length === 0) continue;
    const version = reply.version;
    const recheck = checkRequirements(hardware, build, drive, undefined, version);
    if (recheck.status === "incompatible") {
      noteUnlessDecided(outcome({ reason: "incompatible", build }));
      continue;
    }
    const choice = choosePackage(files, hardware, undefined, reply.legacyVariantId as string | undefined, undefined);
    if (choice.options.length === 0) {
      noted ??= outcome({ reason: "noVariant", build });
      continue;
    }
    const candidates = choice.selected ? [choice.selected] : choice.options;
    const gpuSpecific = candidates.some(hasGpuRules);
    const considered = gpuSpecific
      ? adapters.filter((adapter) => candidates.some((file) => matchingAdapters(file, hardware).includes(adapter)))
      : adapters;
    const gpuIds = gpuSpecific ? considered.map((adapter) => adapter.id).filter((id): id is string => typeof id === "string") : undefined;
    const offerAssessment: RequirementAssessment = gpuSpecific
      ? checkRequirements({ ...hardware, gpus: considered }, build, drive, undefined, version)
      : recheck;
    const adapterStatus = offerAssessment.gpu?.adapters ?? [];
    const compatible = considered.filter((_, index) => adapterStatus[index]?.status === "compatible");
    const names = (list: GpuAdapterInfo[]) => list.map((adapter) => adapter.name).filter((name): name is string => typeof name === "string");
    const offer = outcome({
      reason: "matched",
      build,
      version,
      label: choice.selected?.label,
      gpuIds,
      adapters: names(compatible.length > 0 ? compatible : considered),
      needsGame: candidates.some((file) => file.gameDirMode?.kind !== "none"),
    });
    const targets = candidates.filter((file) => !file.variant?.target || file.variant.target === hardware?.os);
    const usable = offerAssessment.gpu ? compatible : considered;
    const runnable = targets.some((file) => !hasGpuRules(file) || matchingAdapters(file, hardware).some((a) => usable.includes(a)));
    if (offerAssessment.status === "compatible" && runnable) {
      offer.reason = choice.selected ? "matched" : "choose";
      const sync = isRecord(build.sync) ? build.sync : {};
      const fallback = (isRecord(reply.fallback) ? reply.fallback : isRecord(sync.fallback) ? sync.fallback : undefined) as
        | { latestVersion?: string }
        | undefined;
      if (fallback) {
        fallbackOffer ??= { ...offer, fallbackLatest: fallback.latestVersion };
      } else {
        ranked.push({ offer, response: reply, targets, adapters: usable, gameBase: build.gameBase });
      }
      continue;
    }
    if (gpuSpecific && considered.length > 0 && offerAssessment.status === "pending") {
      if (noted?.reason !== "packageOnly") noted = { ...offer, reason: "packageOnly" };
    } else {
      noteUnlessDecided(outcome({ reason: offerAssessment.status === "incompatible" ? "incompatible" : "unverified", build, gpuIds }));
    }
  }

  if (cancelled()) return { reason: "unavailable" };
  if (ranked.length > 0) {
    const best = await rankFitCandidates(ranked, hardware, readHistory, cancelled);
    if (cancelled()) return { reason: "unavailable" };
    return best.evidence ? { ...best.candidate.offer, evidence: best.evidence } : best.candidate.offer;
  }
  if (fallbackOffer) return fallbackOffer;
  if (noted && noted.reason !== "unverified") return noted;
  if (packagesUnverified) return { reason: "unavailable" };
  const firstCompatible = assessed.find((entry) => entry.assessment.status === "compatible");
  if (firstCompatible) return { reason: "noPackage", build: firstCompatible.build };
  return noted ?? { reason: "unverified" };
}

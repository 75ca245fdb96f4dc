// Which package files of a release the launcher can install and start itself, how a file's variant matches this
// PC's graphics adapters, and which file the user is offered first.
import { isRecord, knownNumber, type GpuAdapterInfo, type HardwareSnapshot, type InstalledVersion } from "./types";

export interface GpuRule {
  vendorId: number;
  deviceIds?: number[];
}

export interface PackageVariant {
  id: string;
  target?: string;
  gpus?: GpuRule[];
}

export interface PackageFile {
  assetId: string;
  id?: number;
  name?: string;
  bytes?: number;
  digest?: string;
  label?: string;
  guided?: boolean;
  supplement?: boolean;
  verifiedEntries?: string[];
  gameDirMode?: { kind?: string };
  runtime?: unknown;
  variant?: PackageVariant;
  [member: string]: unknown;
}

export interface PackageChoice {
  options: PackageFile[];
  selected: PackageFile | undefined;
}

const startableDirModes = new Set(["none", "argument", "config_file", "environment"]);

/** The reply's files the launcher can install and start: a launch recipe, one verified entry, a known folder mode. */
export function launchableFiles(reply: { files?: unknown } | null | undefined): PackageFile[] {
  const files = Array.isArray(reply?.files) ? reply.files : [];
  return files.filter(
    (file): file is PackageFile =>
      isRecord(file) &&
      file.runtime !== undefined &&
      file.guided !== true &&
      file.supplement !== true &&
      Array.isArray(file.verifiedEntries) &&
      file.verifiedEntries.length === 1 &&
      isRecord(file.gameDirMode) &&
      startableDirModes.has(file.gameDirMode.kind as string),
  );
}

/** True, false, or undefined when this adapter's ids are not known well enough to tell. */
export function gpuRuleMatches(rule: GpuRule, adapter: GpuAdapterInfo): boolean | undefined {
  const vendor = knownNumber(adapter?.vendorId);
  if (vendor === undefined) return undefined;
  if (vendor !== rule.vendorId) return false;
  if (Array.isArray(rule.deviceIds)) {
    const device = knownNumber(adapter.deviceId);
    return device === undefined ? undefined : rule.deviceIds.includes(device);
  }
  return true;
}

const rulesOf = (variant: PackageVariant | undefined): GpuRule[] =>
  Array.isArray(variant?.gpus) ? variant.gpus.filter(isRecord) : [];

const adaptersOf = (hardware: HardwareSnapshot | null | undefined): GpuAdapterInfo[] =>
  Array.isArray(hardware?.gpus) ? hardware.gpus.filter(isRecord) : [];

export const hasGpuRules = (file: PackageFile): boolean => rulesOf(file.variant).length > 0;

/** The snapshot's adapters that some GPU rule of the file's variant plainly matches. */
export function matchingAdapters(file: PackageFile, hardware: HardwareSnapshot | null | undefined): GpuAdapterInfo[] {
  const rules = rulesOf(file.variant);
  if (rules.length === 0) return [];
  return adaptersOf(hardware).filter((adapter) => rules.some((rule) => gpuRuleMatches(rule, adapter) === true));
}

export function variantFits(variant: PackageVariant | undefined, hardware: HardwareSnapshot | null | undefined): boolean | undefined {
  const os = typeof hardware?.os === "string" ? hardware.os : undefined;
  const target = typeof variant?.target === "string" ? variant.target : undefined;
  if (target !== undefined && os !== undefined && os !== target) return false;
  const rules = rulesOf(variant);
  if (rules.length > 0) {
    let evaluated = 0;
    let unknown = false;
    for (const rule of rules) {
      for (const adapter of adaptersOf(hardware)) {
        const match = gpuRuleMatches(rule, adapter);
        evaluated += 1;
        if (match === true) return target !== undefined && os === undefined ? undefined : true;
        if (match === undefined) unknown = true;
      }
    }
    return evaluated > 0 && !unknown ? false : undefined;
  }
  if (target !== undefined && os === undefined) return undefined;
  return true;
}

export function choosePackage(
  files: readonly PackageFile[],
  hardware: HardwareSnapshot | null | undefined,
  installed: InstalledVersion | null | undefined,
  legacyVariantId: string | null | undefined,
  chosenAssetId: string | null | undefined,
): PackageChoice {
  if (!files.some((file) => isRecord(file.variant))) {
    const options = installed?.variantId ? [] : [...files];
    const selected =
      options.length === 1 ? options[0] : chosenAssetId ? options.find((file) => file.assetId === chosenAssetId) : undefined;
    return { options, selected };
  }
  const kept = files
    .filter((file) => isRecord(file.variant))
    .map((file) => ({ file, fit: variantFits(file.variant, hardware), rules: hasGpuRules(file) }))
    .filter((entry) => entry.fit !== false);
  const options = kept.map((entry) => entry.file);
  const chosen = chosenAssetId ? options.find((file) => file.assetId === chosenAssetId) : undefined;
  if (chosen) return { options, selected: chosen };
  if (installed) {
    const wanted =
      installed.variantId ||
      files.find((file) => installed.assetId !== undefined && file.assetId === installed.assetId)?.variant?.id ||
      legacyVariantId ||
      undefined;
    return { options, selected: wanted ? options.find((file) => file.variant?.id === wanted) : undefined };
  }
  const gpuSpecific = kept.filter((entry) => entry.rules);
  const pool = gpuSpecific.length > 0 ? gpuSpecific : kept;
  return { options, selected: pool.length === 1 && pool[0].fit === true ? pool[0].file : undefined };
}

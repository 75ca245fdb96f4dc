// Texts and rule chains of the build library, as pure functions so they can be checked case by case.
import type { SyncResult } from "../../catalog/sync";
import type { LauncherBuild } from "../../catalog/types";
import type { CheckStatus, RequirementAssessment } from "../../domain/requirements";
import { readHardwareReview } from "../../domain/requirements";
import type { Translate } from "../../i18n/translate";
import { codeHosts } from "../../config";

export function assessmentLabel(assessment: RequirementAssessment, hasSnapshot: boolean): string {
  if (assessment.status === "incompatible") return "some.requirements.are.unmet";
  if (assessment.status === "compatible") return "meets.known.requirements";
  if (assessment.checkedOnly) return "hardware.checkedOnly";
  return hasSnapshot ? "hardware.incomplete" : "hardware.awaitingCheck";
}

export const statusWord: Record<CheckStatus, string> = { compatible: "met", pending: "unconfirmed", incompatible: "unmet" };

export function syncResultText(result: SyncResult, t: Translate): string {
  switch (result.kind) {
    case "http-error":
      return result.status === 404 ? t("build.endpoint.unavailable.404") : t("sync.httpError", { status: result.status ?? 0 });
    case "synced":
      return t("sync.complete");
    case "revalidated":
      return t("verified.snapshot.unchanged");
    case "stale":
      return t("the.observatory.returned.a.cached.snapshot");
    case "simulated-offline":
      return t("skipped.in.simulated.offline.mode");
    case "timeout":
      return t("connection.timed.out");
    case "network-unavailable":
      return t("could.not.connect.to.the.service");
    case "invalid-response":
      return t("could.not.read.the.service.response");
    default:
      return t("sync.failed");
  }
}

const packageIssues: Record<string, [string, string]> = {
  name: ["Expected attachment not found", "未找到预期名称的附件"],
  source: ["Source needs verification", "来源待核对"],
  entry: ["Entry file needs verification", "启动文件待核对"],
  digest: ["Digest needs verification", "文件摘要待核对"],
  multiple: ["Multiple package candidates", "存在多个候选包"],
  replaced: ["Release files have changed", "同一版本的文件已更换"],
  previous: ["Older version could not be verified", "旧版复核未通过"],
  revoked: ["Distribution withdrawn", "分发已撤回"],
  other: ["Package verification pending", "安装包待核验"],
};

export interface BuildSync {
  packageIssueCode?: string;
  fallback?: { latestVersion: string };
  checking?: boolean;
  ruleSource?: string;
  hardwareReview?: boolean;
  packageVersion?: string;
  packageReview?: boolean;
  packageWatch?: string;
}

export const syncOf = (build: LauncherBuild): BuildSync | undefined => build.sync as BuildSync | undefined;

/** The build details' package issue sentence, in the interface language; nothing when there is no issue. */
export function packageIssueText(sync: BuildSync | undefined, locale: string): string | undefined {
  const english = locale === "en";
  if (sync?.fallback) {
    const latest = sync.fallback.latestVersion;
    const version = sync.packageVersion ?? "";
    return english
      ? `Version ${latest} is under review. Confirm before installing older version ${version}.`
      : `新版 ${latest} 待核验，可确认安装旧版 ${version}。`;
  }
  if (!sync?.packageIssueCode) return undefined;
  const [en, zh] = packageIssues[sync.packageIssueCode] ?? packageIssues.other;
  return english ? en : zh;
}

export function packageWatchKey(watch: string): string {
  return watch === "source" ? "docs.sourceUnavailable" : watch === "stable" ? "docs.waitStable" : "docs.autoRetry";
}

/** The project page of a release link on the main code host: the link without "/releases", or nothing. */
export function projectPageOf(releaseURL: string): string | undefined {
  let url: URL;
  try {
    url = new URL(releaseURL);
  } catch {
    return undefined;
  }
  if (url.protocol !== "https:" || url.origin !== `https://${codeHosts[0]}` || url.search !== "" || url.hash !== "") return undefined;
  if (releaseURL.includes("?") || releaseURL.includes("#")) return undefined;
  if (!/^\/[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+\/releases$/.test(url.pathname)) return undefined;
  return releaseURL.slice(0, -"/releases".length);
}

interface EnvironmentLike {
  platform?: string;
  d3d12Runtime?: boolean;
  flatpak?: boolean;
  radeonRDNA?: string[];
  resizableBar?: boolean;
  extraDiskGb?: number;
}

/** The requirement items of a build, in their fixed order. */
export function requirementItems(build: LauncherBuild, t: Translate): string[] {
  const req = build.requirements as Record<string, unknown> & { os: string };
  const status = build.hardwareStatus;
  const env = (status?.environment ?? {}) as EnvironmentLike;
  const flags = readHardwareReview(status, syncOf(build)?.hardwareReview);
  const items: string[] = [];
  if (env.platform === "windows") items.push(t("hardware.windowsContext"));
  if (env.d3d12Runtime) items.push(t("hardware.graphicsRuntime"));
  if (env.platform === "linux") items.push(env.flatpak ? "Linux · Flatpak" : "Linux");
  if (env.radeonRDNA && env.radeonRDNA.length > 0) items.push(`AMD Radeon · RDNA ${env.radeonRDNA.join(" / ")}`);
  if (env.resizableBar) items.push("Resizable BAR");
  if (env.extraDiskGb) items.push(t("hardware.extraDisk", { capacity: env.extraDiskGb }));
  if (req.os === "windows-x64") items.push(req.win11 ? "Windows 11 x64" : status?.expiresAt ? "Windows 10 / 11 x64" : "Windows x64");
  else if (req.os) items.push(req.os);
  if (flags.x86) items.push("x86-64-v3");
  if (req.avx2) items.push("AVX2");
  if (req.dx12MeshShaders) items.push("DirectX 12 · Mesh Shaders");
  else if (req.dx12) items.push("DirectX 12");
  if (req.barycentrics) items.push("SV_Barycentrics");
  if (req.dxr) items.push("DirectX Raytracing (DXR)");
  if (req.shaderModel) items.push(`Shader Model ${req.shaderModel}`);
  if (flags.barriers) items.push(t("hardware.barriers"));
  if (flags.tier3) items.push(t("hardware.binding"));
  if (flags.wave32) items.push(t("hardware.wave32"));
  if (req.nvidiaRtx) items.push("NVIDIA RTX");
  if ((req.minRamGb as number) > 0) items.push(t("hardware.minimumRam", { capacity: req.minRamGb as number }));
  if ((req.recommendedRamGb as number) > 0) items.push(t("hardware.recommendedRam", { capacity: req.recommendedRamGb as number }));
  if (req.ssdRequired) items.push("SSD");
  if ((req.minSystemFreeGb as number) > 0) items.push(t("hardware.freeSystemSpace", { capacity: req.minSystemFreeGb as number }));
  return items;
}

/** A test setup split at the full-width semicolon, pieces trimmed, empty ones dropped. */
export const setupSteps = (setup: string) =>
  setup
    .split("；")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");

/** Builds that match the search text (name, id and stage, lower-cased by the locale's rules). */
export function matchesSearch(build: LauncherBuild, search: string, locale: string): boolean {
  const needle = search.trim().toLocaleLowerCase(locale);
  if (!needle) return true;
  return [build.name, build.buildId, build.stage].join(" ").toLocaleLowerCase(locale).includes(needle);
}

const statusOrder: Record<CheckStatus, number> = { incompatible: 0, pending: 1, compatible: 2 };
const adapterOrder: Record<CheckStatus, number> = { compatible: 0, pending: 1, incompatible: 2 };

/** Check rows unmet first, then unconfirmed, then met; ties keep their order. */
export const sortChecks = <T extends { status: CheckStatus }>(rows: readonly T[]) => [...rows].sort((a, b) => statusOrder[a.status] - statusOrder[b.status]);
/** Adapters that meet the requirements first. */
export const sortAdapters = <T extends { status: CheckStatus }>(rows: readonly T[]) => [...rows].sort((a, b) => adapterOrder[a.status] - adapterOrder[b.status]);

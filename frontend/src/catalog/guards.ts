// Whole-document checks of the catalog documents. One failing member rejects the document; nothing is repaired.
import {
  amount,
  count,
  dateText,
  flag,
  integer,
  isHttpsUrl,
  isRepositoryUrl,
  listOf,
  mapOf,
  nullable,
  oneOf,
  optional,
  pciId,
  record,
  slug,
  text,
  timestampText,
  type Guard,
} from "./rules";

export { isDateText, isHttpsUrl, isRepositoryUrl, isSlug, isTimestampText } from "./rules";

const availability = oneOf("available", "unavailable", "withdrawn");

const clientPolicy = record({
  anonymousPlaytests: optional(flag),
  minLauncherVersion: text,
  latestLauncherVersion: text,
  updateUrgency: text,
  notice: nullable(text),
  revokedBuildIds: listOf(text),
  revokedDigests: listOf(text),
});

const gameBase = record({
  name: text,
  primaryExe: text,
  requiredFiles: listOf(record({ path: text, minBytes: amount })),
});

export const isHardwareReferenceTarget: Guard = record({
  id: text,
  label: text,
  ramGb: amount,
  vramGb: amount,
  cpuScore: amount,
  gpuScore: amount,
});

const hardwareReference = record({ syncedAt: dateText, targets: listOf(isHardwareReferenceTarget) });

const hardwareStatus = record({
  environment: optional(
    record({
      platform: oneOf("windows", "linux"),
      d3d12Runtime: optional(flag),
      radeonRDNA: optional(listOf(count)),
      flatpak: optional(flag),
      resizableBar: optional(flag),
      extraDiskGb: optional(count),
    }),
  ),
  origin: oneOf("fixed", "editor", "automatic", "none"),
  state: oneOf("unknown", "partial", "verified", "expired", "review"),
  reasons: optional(listOf(text)),
  disputedFields: optional(listOf(text)),
  uncovered: optional(listOf(text)),
  expiresAt: optional(text),
});

const fallbackRelease = record({ latestVersion: text, verifiedAt: text, reason: oneOf("asset_renamed") });

const projectSync = record({
  packageIssueCode: optional(text),
  fallback: optional(fallbackRelease),
  checking: optional(flag),
  ruleSource: optional(text),
  hardwareReview: optional(flag),
  packageVersion: optional(text),
  packageReview: optional(flag),
  packageWatch: optional(text),
});

const buildRequirements = record({
  os: text,
  win11: flag,
  avx2: flag,
  dx12: optional(flag),
  dx12MeshShaders: flag,
  shaderModel: text,
  verifiedVersion: optional(text),
  barycentrics: optional(flag),
  dxr: optional(flag),
  nvidiaRtx: flag,
  minRamGb: amount,
  recommendedRamGb: amount,
  ssdRequired: flag,
  minSystemFreeGb: amount,
});

const buildStanding = record({ score: amount, fps: nullable(amount), reports: nullable(amount), rt: text });

const buildReport = record({ build: text, testedOn: dateText, setup: text, works: listOf(text), blocks: listOf(text) });

export const isLauncherBuild: Guard = record({
  hardwareStatus: optional(hardwareStatus),
  sync: optional(projectSync),
  buildId: text,
  projectId: text,
  name: text,
  kind: oneOf("leaderboard", "archive"),
  rank: amount,
  stage: text,
  stageCode: text,
  gameBase: text,
  projectDescription: text,
  projectURL: text,
  releaseURL: text,
  packageAvailability: availability,
  hasManagedPackages: flag,
  upstreamManaged: optional(flag),
  requirements: buildRequirements,
  standing: nullable(buildStanding),
  projectReport: nullable(buildReport),
});

const projectNote = record({
  kind: oneOf("hardware", "setup", "issues"),
  text: text,
  source: oneOf("editor", "README", "Wiki", "Release"),
  date: dateText,
  retained: flag,
});

const projectEntry = record({
  id: text,
  title: text,
  description: text,
  repository: (v) => v === "" || isRepositoryUrl(v),
  state: oneOf("pending", "external", "unavailable", "retry", "available"),
  checked: dateText,
  version: text,
  buildIds: listOf(text),
  testedOn: text,
  setup: text,
  works: listOf(text),
  blocks: listOf(text),
  notes: listOf(projectNote),
});

const fpsRange: Guard = (v) =>
  Array.isArray(v) && v.length === 2 && amount(v[0]) && amount(v[1]) && (v[0] as number) <= (v[1] as number);

const labMode = record({
  rt: oneOf("on", "off"),
  fps: nullable(amount),
  reports: count,
  testers: count,
  withEvidence: nullable(count),
  fpsRange: nullable(fpsRange),
});

const labResults = record({
  updated: dateText,
  reference: text,
  builds: listOf(record({ id: text, name: text, modes: listOf(labMode) })),
});

export const isProjectLibrary: Guard = record({ projects: listOf(projectEntry), lab: labResults });

const newsItem = record({
  slug: text,
  title: text,
  titleLanguage: optional(oneOf("zh", "en")),
  category: text,
  categoryCode: text,
  publishedAt: dateText,
  coverURL: text,
  webURL: text,
});

export const isNewsList: Guard = listOf(newsItem);

export const isBootstrapResponse: Guard = record({
  schemaVersion: oneOf(1),
  snapshotId: text,
  rulesVersion: text,
  generatedAt: dateText,
  sourceDate: dateText,
  stale: flag,
  clientPolicy,
  games: mapOf(gameBase),
  builds: listOf(isLauncherBuild),
  projectLibrary: optional(isProjectLibrary),
  hardwareReference,
  newsHighlights: isNewsList,
});

const packageUrl: Guard = (v) => isHttpsUrl(v) && /^https:\/\//i.test(v as string);

const runtimeRecipe = record({
  format: oneOf("exe", "zip"),
  workingDirectory: optional(text),
  arguments: optional(listOf(text)),
  saveProfile: optional(text),
  gameProcess: optional(oneOf("entry", "child")),
  launchOptions: optional(listOf(oneOf("console", "orvik-resolution", "orvik-controls"))),
});

const packageGpu = record({ vendorId: (v) => pciId(v) && v !== 0, deviceIds: optional(listOf(pciId)) });

const packageVariant = record({ id: slug, target: optional(slug), gpus: optional(listOf(packageGpu)) });

export const isPackageFile: Guard = record({
  assetId: text,
  id: integer,
  name: text,
  bytes: integer,
  estimatedExtractedBytes: integer,
  digest: text,
  guided: flag,
  supplement: flag,
  label: text,
  verifiedEntries: listOf(text),
  gameBase: text,
  gameDirMode: record({ kind: text, relativePath: optional(text), environmentVariable: optional(text) }),
  runtime: optional(runtimeRecipe),
  variant: optional(packageVariant),
  urls: listOf(packageUrl),
});

const packageRelease = record({ releaseId: text, version: text, publishedAt: text, files: listOf(isPackageFile) });

export const isPackagesResponse: Guard = record({
  unavailableReason: optional(
    oneOf("repository_unavailable", "no_release", "no_matching_package", "rate_limited", "upstream_unavailable"),
  ),
  fallback: optional(fallbackRelease),
  schemaVersion: oneOf(1),
  buildId: text,
  buildName: text,
  availability,
  releaseId: text,
  sharedProject: flag,
  version: text,
  publishedAt: text,
  trustTier: text,
  stale: flag,
  files: listOf(isPackageFile),
  manifestSignature: text,
  legacyVariantId: optional(slug),
  olderReleases: optional(listOf(packageRelease)),
});

const versionPattern = /^\d+\.\d+\.\d+(?:-[A-Za-z0-9_.-]+)?(?:\+[A-Za-z0-9_.-]+)?$/;

export const isUpdateManifest: Guard = record({
  version: (v) => typeof v === "string" && versionPattern.test(v),
  notes: text,
  pub_date: timestampText,
  url: isHttpsUrl,
  signature: (v) => typeof v === "string" && v.trim() !== "",
});

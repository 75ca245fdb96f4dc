// Shapes the core answers to the page: the hardware probe's snapshot, a managed build's state and a run report.
// Every member may be missing: an absent value means "not known", never false or 0.

export interface GpuAdapterInfo {
  id?: string;
  name?: string;
  vendorId?: number;
  deviceId?: number;
  vramGb?: number;
  dx12?: boolean;
  meshShaders?: boolean;
  shaderModel?: string;
  enhancedBarriers?: boolean;
  resourceBindingTier?: number;
  wave32?: boolean;
  barycentrics?: boolean;
  dxr?: boolean;
  nvidiaRtx?: boolean;
}

export interface DriveInfo {
  id?: string;
  label?: string;
  isSystem?: boolean;
  isSsd?: boolean;
  freeGb?: number;
}

export interface HardwareSnapshot {
  os?: string;
  win11?: boolean;
  cpuName?: string;
  x86_64V3?: boolean;
  avx2?: boolean;
  ramGb?: number;
  gpus?: GpuAdapterInfo[];
  drives?: DriveInfo[];
}

export interface InstalledVersion {
  releaseId?: string;
  version?: string;
  assetId?: string;
  digest?: string;
  variantId?: string | null;
}

export interface ManagedBuildState {
  buildId?: string;
  current?: InstalledVersion | null;
  previous?: InstalledVersion | null;
  running?: boolean;
  cleanupPending?: boolean;
  stoppedByUser?: boolean;
  exitCode?: number | null;
  launchDiagnostic?: { issue?: string } | null;
  [member: string]: unknown;
}

export interface RunMetrics {
  warmup?: string;
  source?: string;
  effectiveSeconds?: number;
  sampleCount?: number;
  avgFps?: number;
}

export interface RunReport {
  buildId?: string;
  releaseId?: string;
  version?: string;
  assetId?: string;
  variantId?: string | null;
  result?: string;
  role?: string;
  mods?: string;
  gpu?: string;
  consoleMode?: string;
  scene?: string;
  resolution?: string;
  upscale?: string;
  frameGen?: string;
  rtEnabled?: boolean | null;
  settingsHash?: string;
  peakVramMb?: number;
  createdAt?: number;
  metrics?: RunMetrics | null;
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A finite number, or undefined: a count the core sent as anything else is unknown. */
export const knownNumber = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

/** A boolean, or undefined when the value is absent or of another type. */
export const knownFlag = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);

// Small catalog, hardware and package fixtures for the logic tests.
import { seedSnapshot } from "../catalog/seed";
import type { BootstrapResponse, LauncherBuild, PackagesResponse } from "../catalog/types";
import type { PackageFile } from "../domain/packages";
import type { GpuAdapterInfo, HardwareSnapshot } from "../domain/types";
import type { Translate } from "../i18n/translate";

/** A translator that shows keys and their values, so tests read what a view would be asked to show. */
export const keyTranslate: Translate = (key, values) =>
  values ? `${key}(${Object.entries(values).map(([k, v]) => `${k}=${v}`).join(",")})` : key;

const baseRequirements = {
  os: "",
  win11: false,
  avx2: false,
  dx12MeshShaders: false,
  shaderModel: "",
  nvidiaRtx: false,
  minRamGb: 0,
  recommendedRamGb: 0,
  ssdRequired: false,
  minSystemFreeGb: 0,
};

export function build(id: string, overrides: Partial<LauncherBuild> & { requirements?: Record<string, unknown> } = {}): LauncherBuild {
  const base = structuredClone(seedSnapshot.en.builds[0]);
  const { requirements, ...rest } = overrides;
  return {
    ...base,
    buildId: id,
    projectId: `${id}__port`,
    name: id,
    packageAvailability: "available",
    releaseURL: `https://github.com/${id}/port/releases`,
    ...rest,
    requirements: { ...baseRequirements, ...(requirements ?? {}) },
  } as LauncherBuild;
}

export function document(builds: LauncherBuild[], policy: Partial<BootstrapResponse["clientPolicy"]> = {}): BootstrapResponse {
  const base = structuredClone(seedSnapshot.en);
  return { ...base, stale: false, builds, clientPolicy: { ...base.clientPolicy, ...policy } };
}

export const digestOf = (n: number) => `sha256:${n.toString(16).padStart(64, "0")}`;

export function file(assetId: string, overrides: Partial<PackageFile> = {}): PackageFile {
  return {
    assetId,
    id: 1,
    name: `${assetId}.zip`,
    bytes: 1000,
    estimatedExtractedBytes: 2000,
    digest: digestOf(assetId.length + assetId.charCodeAt(0)),
    guided: false,
    supplement: false,
    label: `label-${assetId}`,
    verifiedEntries: ["Game.exe"],
    gameBase: "vzk6",
    gameDirMode: { kind: "none" },
    runtime: { format: "zip" },
    urls: ["https://example.test/a.zip"],
    ...overrides,
  };
}

export function packages(buildId: string, files: PackageFile[], overrides: Partial<PackagesResponse> = {}): PackagesResponse {
  return {
    schemaVersion: 1,
    buildId,
    buildName: buildId,
    availability: "available",
    releaseId: `${buildId}-r1`,
    sharedProject: false,
    version: "1.0.0",
    publishedAt: "2026-04-01",
    trustTier: "upstream_release",
    stale: false,
    files,
    manifestSignature: "sig",
    ...overrides,
  } as PackagesResponse;
}

export const nvidia = (id: string, name: string, overrides: Partial<GpuAdapterInfo> = {}): GpuAdapterInfo => ({
  id,
  name,
  vendorId: 0x10de,
  deviceId: 0x2786,
  vramGb: 12,
  dx12: true,
  meshShaders: true,
  shaderModel: "6.8",
  ...overrides,
});

export function pc(overrides: Partial<HardwareSnapshot> = {}): HardwareSnapshot {
  return {
    os: "windows-x64",
    win11: true,
    cpuName: "Ryzen 7 7700",
    x86_64V3: true,
    avx2: true,
    ramGb: 32,
    gpus: [nvidia("gpu-0", "NVIDIA GeForce RTX 4070")],
    drives: [
      { id: "C:", isSystem: true, isSsd: true, freeGb: 120 },
      { id: "D:", isSystem: false, isSsd: false, freeGb: 900 },
    ],
    ...overrides,
  };
}

// Shapes of the catalog documents as the guards accept them (members the front end reads are typed; the guards
// check everything).
import type { ContentLanguage } from "../i18n/locale";

export interface NewsItem {
  slug: string;
  title: string;
  titleLanguage?: ContentLanguage;
  category: string;
  categoryCode: string;
  publishedAt: string;
  coverURL: string;
  webURL: string;
}

export interface HardwareStatus {
  origin: "fixed" | "editor" | "automatic" | "none";
  state: "unknown" | "partial" | "verified" | "expired" | "review";
  reasons?: string[];
  expiresAt?: string;
  [member: string]: unknown;
}

export interface LauncherBuild {
  hardwareStatus?: HardwareStatus;
  buildId: string;
  projectId: string;
  name: string;
  kind: "leaderboard" | "archive";
  rank: number;
  stage: string;
  packageAvailability: "available" | "unavailable" | "withdrawn";
  releaseURL: string;
  projectURL: string;
  [member: string]: unknown;
}

export interface ClientPolicy {
  minLauncherVersion: string;
  latestLauncherVersion: string;
  updateUrgency: string;
  notice: string | null;
  revokedBuildIds: string[];
  revokedDigests: string[];
  anonymousPlaytests?: boolean;
}

export interface BootstrapResponse {
  schemaVersion: 1;
  snapshotId: string;
  rulesVersion: string;
  generatedAt: string;
  sourceDate: string;
  stale: boolean;
  clientPolicy: ClientPolicy;
  games: Record<string, unknown>;
  builds: LauncherBuild[];
  projectLibrary?: unknown;
  hardwareReference: { syncedAt: string; targets: unknown[] };
  newsHighlights: NewsItem[];
}

export interface PackagesResponse {
  schemaVersion: 1;
  buildId: string;
  availability: "available" | "unavailable" | "withdrawn";
  files: unknown[];
  [member: string]: unknown;
}

export interface UpdateManifest {
  version: string;
  notes: string;
  pub_date: string;
  url: string;
  signature: string;
}

/** What every catalog transport call answers: the HTTP status, the ETag or null, the body only for 200. */
export interface CatalogResult<T = unknown> {
  status: number;
  etag: string | null;
  value: T | null;
}

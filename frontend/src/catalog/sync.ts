// Catalog sync: the bootstrap document with its ETag, news lists, packages, and the preview's update check. Both
// bridge forms share this; they differ only in their transport. Nothing here ever rejects.
import { isDesktopShell } from "../bridge/ipc";
import { launcherVersion } from "../config";
import type { ContentLanguage } from "../i18n/locale";
import { readJson, writeJson, type PageStorage } from "../store/pageStorage";
import { isBootstrapResponse, isNewsList, isPackagesResponse, isUpdateManifest } from "./guards";
import { normalizeNewsFeed } from "./news";
import { isPlainObject } from "./rules";
import { seedSnapshot } from "./seed";
import type { BootstrapResponse, CatalogResult, NewsItem, PackagesResponse } from "./types";
import { isNewerVersion } from "./version";

export type DataSource = "live" | "cache" | "seed";

export interface BootstrapView {
  data: BootstrapResponse;
  dataSource: DataSource;
  seedDate: string;
}

export type SyncKind =
  | "synced"
  | "revalidated"
  | "stale"
  | "simulated-offline"
  | "timeout"
  | "network-unavailable"
  | "invalid-response"
  | "http-error"
  | "sync-failed";

export interface SyncResult {
  kind: SyncKind;
  status?: number;
}

export type BootstrapSync = BootstrapView & { syncResult: SyncResult };

export interface CacheEntry {
  data: BootstrapResponse;
  etag: string | null;
}

export interface UpdateTarget {
  target: string;
  arch: string;
  currentVersion: string;
}

export interface CatalogTransport {
  bootstrap(lang: ContentLanguage, etag: string | null): Promise<CatalogResult>;
  news(lang: ContentLanguage, category?: string): Promise<CatalogResult>;
  packages(buildId: string): Promise<CatalogResult>;
  update?(target: UpdateTarget): Promise<CatalogResult>;
}

export type SelfUpdateCheck =
  | { kind: "offline" }
  | { kind: "current" }
  | { kind: "available"; version: string; notes: string }
  | { kind: "error"; message: "update.invalidResponse" };

/** What the catalog operations need of a bridge. */
export interface CatalogHost {
  transport: CatalogTransport;
  storage: PageStorage | null;
  memory: Map<ContentLanguage, CacheEntry>;
  bootstrapInFlight: Map<ContentLanguage, Promise<BootstrapSync>>;
  newsMemory: Map<string, NewsItem[]>;
  newsInFlight: Map<string, Promise<void>>;
}

export function bootstrapCacheKey(lang: ContentLanguage, desktop = isDesktopShell()): string {
  const base = `quillmere/bootstrap-v1/hardware-1/${desktop ? "native-fallback" : "web"}`;
  return lang === "en" ? `${base}/en` : base;
}

export function newsCacheKey(lang: ContentLanguage, category?: string): string {
  const base = lang === "en" ? "quillmere/news-v1/en" : "quillmere/news-v1";
  return category ? `${base}/${category}` : base;
}

export function bootstrapView(data: BootstrapResponse, dataSource: DataSource): BootstrapView {
  return { data, dataSource, seedDate: typeof data.sourceDate === "string" ? data.sourceDate.slice(0, 10) : "" };
}

export function seedBootstrap(lang: ContentLanguage): BootstrapView {
  return bootstrapView(seedSnapshot[lang], "seed");
}

export function readBootstrapCache(storage: PageStorage | null, key: string): CacheEntry | undefined {
  const entry = readJson(storage, key);
  if (!isPlainObject(entry) || !isBootstrapResponse(entry.data)) return undefined;
  return { data: entry.data as BootstrapResponse, etag: typeof entry.etag === "string" ? entry.etag : null };
}

export function writeBootstrapCache(storage: PageStorage | null, key: string, entry: CacheEntry): void {
  writeJson(storage, key, entry);
}

/** Maps a failed request to a sync kind: the core's error codes and the browser request's own failures. */
export function classifySyncError(error: unknown): SyncKind {
  if (error === "timeout") return "timeout";
  if (error === "network-unavailable") return "network-unavailable";
  if (error === "invalid-response") return "invalid-response";
  if (error instanceof Error || (typeof error === "object" && error !== null && "name" in error)) {
    const name = (error as { name?: unknown }).name;
    if (name === "TimeoutError" || name === "AbortError") return "timeout";
    if (name === "SyntaxError") return "invalid-response";
    if (name === "TypeError") return "network-unavailable";
  }
  return "sync-failed";
}

function cachedOrSeed(cached: CacheEntry | undefined, lang: ContentLanguage): BootstrapView {
  return cached ? bootstrapView(cached.data, "cache") : seedBootstrap(lang);
}

async function refreshBootstrap(
  host: CatalogHost,
  lang: ContentLanguage,
  cached: CacheEntry | undefined,
): Promise<BootstrapSync> {
  // A stale document stays shown, but its ETag is withheld so the next answer is a whole document.
  const etag = cached && !cached.data.stale ? cached.etag : null;
  let syncResult: SyncResult;
  try {
    const reply = await host.transport.bootstrap(lang, etag);
    if (reply.status === 304 && cached && etag !== null) {
      return { ...bootstrapView(cached.data, "live"), syncResult: { kind: "revalidated" } };
    }
    if (reply.status === 200 && isBootstrapResponse(reply.value)) {
      const data = reply.value as BootstrapResponse;
      const entry: CacheEntry = { data, etag: typeof reply.etag === "string" ? reply.etag : null };
      host.memory.set(lang, entry);
      writeBootstrapCache(host.storage, bootstrapCacheKey(lang), entry);
      return {
        ...bootstrapView(data, data.stale ? "cache" : "live"),
        syncResult: { kind: data.stale ? "stale" : "synced" },
      };
    }
    syncResult =
      reply.status === 200 || reply.status === 304
        ? { kind: "invalid-response" }
        : { kind: "http-error", status: reply.status };
  } catch (error) {
    syncResult = { kind: classifySyncError(error) };
  }
  return { ...cachedOrSeed(cached, lang), syncResult };
}

export function getBootstrap(
  host: CatalogHost,
  { offline = false, lang = "zh" }: { offline?: boolean; lang?: ContentLanguage } = {},
): Promise<BootstrapSync> {
  let cached = host.memory.get(lang);
  if (!cached) {
    cached = readBootstrapCache(host.storage, bootstrapCacheKey(lang));
    if (cached) host.memory.set(lang, cached);
  }
  if (offline) return Promise.resolve({ ...cachedOrSeed(cached, lang), syncResult: { kind: "simulated-offline" } });
  const running = host.bootstrapInFlight.get(lang);
  if (running) return running;
  const refresh = refreshBootstrap(host, lang, cached).finally(() => host.bootstrapInFlight.delete(lang));
  host.bootstrapInFlight.set(lang, refresh);
  return refresh;
}

function cachedNews(host: CatalogHost, key: string): NewsItem[] | null {
  const known = host.newsMemory.get(key);
  if (known) return known;
  const stored = readJson(host.storage, key);
  if (stored !== undefined && isNewsList(stored)) {
    host.newsMemory.set(key, stored as NewsItem[]);
    return stored as NewsItem[];
  }
  return null;
}

export async function getNews(
  host: CatalogHost,
  { category, offline = false, lang = "zh" }: { category?: string; offline?: boolean; lang?: ContentLanguage } = {},
): Promise<NewsItem[] | null> {
  const key = newsCacheKey(lang, category);
  if (!offline) {
    let refresh = host.newsInFlight.get(key);
    if (!refresh) {
      refresh = (async () => {
        try {
          const reply = await host.transport.news(lang, category);
          if (reply.status !== 200) return;
          const list = normalizeNewsFeed(reply.value, lang);
          if (!list) return;
          const kept = category ? list.filter((item) => item.categoryCode === category) : list;
          host.newsMemory.set(key, kept);
          writeJson(host.storage, key, kept);
        } catch {
          // The last accepted list, if any, is answered instead.
        }
      })().finally(() => host.newsInFlight.delete(key));
      host.newsInFlight.set(key, refresh);
    }
    await refresh;
  }
  return cachedNews(host, key);
}

const buildIdPattern = /^[A-Za-z0-9_.-]+$/;

export function isBuildId(value: unknown): value is string {
  return typeof value === "string" && buildIdPattern.test(value) && value !== "." && value !== "..";
}

export async function getBuildPackages(
  host: CatalogHost,
  buildId: string,
  { offline = false }: { offline?: boolean } = {},
): Promise<PackagesResponse | null> {
  if (offline || !isBuildId(buildId)) return null;
  try {
    const reply = await host.transport.packages(buildId);
    if (reply.status !== 200 || !isPackagesResponse(reply.value)) return null;
    const value = reply.value as PackagesResponse;
    return value.buildId === buildId ? value : null;
  } catch {
    return null;
  }
}

export async function checkBrowserSelfUpdate(
  transport: CatalogTransport,
  target: UpdateTarget,
  { offline = false }: { offline?: boolean } = {},
): Promise<SelfUpdateCheck> {
  if (offline || !transport.update) return { kind: "offline" };
  try {
    const reply = await transport.update(target);
    if (reply.status === 204) return { kind: "current" };
    if (reply.status === 200 && isUpdateManifest(reply.value)) {
      const manifest = reply.value as { version: string; notes: string };
      return isNewerVersion(manifest.version, target.currentVersion)
        ? { kind: "available", version: manifest.version, notes: manifest.notes }
        : { kind: "current" };
    }
    return { kind: "error", message: "update.invalidResponse" };
  } catch {
    return { kind: "offline" };
  }
}

export function detectUpdateTarget(userAgent: string): UpdateTarget {
  const ua = userAgent.toLowerCase();
  return {
    target: ua.includes("windows") ? "windows" : ua.includes("macintosh") ? "darwin" : "linux",
    arch: ua.includes("arm64") || ua.includes("aarch64") ? "aarch64" : "x86_64",
    currentVersion: launcherVersion,
  };
}

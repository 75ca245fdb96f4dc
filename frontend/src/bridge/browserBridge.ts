// The bridge of the browser preview: the catalog straight from the service, no desktop members, window
// operations that do nothing.
import { browserTransport } from "../catalog/browserTransport";
import { isHttpsUrl } from "../catalog/rules";
import {
  checkBrowserSelfUpdate,
  detectUpdateTarget,
  getBootstrap,
  getBuildPackages,
  getNews,
  type BootstrapSync,
  type CacheEntry,
  type CatalogHost,
  type CatalogTransport,
  type SelfUpdateCheck,
  type UpdateTarget,
} from "../catalog/sync";
import type { NewsItem, PackagesResponse } from "../catalog/types";
import type { ContentLanguage } from "../i18n/locale";
import { pageStorage, type PageStorage } from "../store/pageStorage";

export interface SystemInfo {
  platform: string;
  version: string | null;
  arch: string | null;
}

export type Unsubscribe = () => void;

export class InvalidUrlError extends Error {
  constructor() {
    super("invalid-url");
  }
}

const userAgentText = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);

export function systemInfoFromUserAgent(userAgent: string): SystemInfo {
  const shown: Record<string, string> = { Macintosh: "macOS", iPhone: "iOS", iPad: "iPadOS" };
  // The list's order decides, not the position in the text: Android's user agent also names Linux.
  const match = ["Android", "iPhone", "iPad", "Windows", "Macintosh", "Linux"].find((name) => userAgent.includes(name));
  return { platform: match ? (shown[match] ?? match) : "", version: null, arch: null };
}

export class BrowserBridge implements CatalogHost {
  readonly native: boolean = false;
  transport: CatalogTransport;
  readonly updateTarget: UpdateTarget;
  readonly storage: PageStorage | null;
  readonly memory = new Map<ContentLanguage, CacheEntry>();
  readonly bootstrapInFlight = new Map<ContentLanguage, Promise<BootstrapSync>>();
  readonly newsMemory = new Map<string, NewsItem[]>();
  readonly newsInFlight = new Map<string, Promise<void>>();

  constructor(options: { transport?: CatalogTransport; storage?: PageStorage | null; userAgent?: string } = {}) {
    this.transport = options.transport ?? browserTransport;
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
    this.updateTarget = detectUpdateTarget(options.userAgent ?? userAgentText());
  }

  getBootstrap(options?: { offline?: boolean; lang?: ContentLanguage }): Promise<BootstrapSync> {
    return getBootstrap(this, options);
  }

  getNews(options?: { category?: string; offline?: boolean; lang?: ContentLanguage }): Promise<NewsItem[] | null> {
    return getNews(this, options);
  }

  getBuildPackages(buildId: string, options?: { offline?: boolean }): Promise<PackagesResponse | null> {
    return getBuildPackages(this, buildId, options);
  }

  checkSelfUpdate(options: { offline?: boolean } = {}): Promise<SelfUpdateCheck | unknown> {
    return checkBrowserSelfUpdate(this.transport, this.updateTarget ?? detectUpdateTarget(userAgentText()), options);
  }

  async probeHardware(): Promise<unknown> {
    return {};
  }

  async getSystemInfo(): Promise<SystemInfo> {
    return systemInfoFromUserAgent(userAgentText());
  }

  async onTransferProgress(_callback: (payload: unknown) => void): Promise<Unsubscribe> {
    return () => {};
  }

  async onCloseRequested(_callback: (record: unknown) => void): Promise<Unsubscribe> {
    return () => {};
  }

  async onTrayRestored(_callback: (record: unknown) => void): Promise<Unsubscribe> {
    return () => {};
  }

  async pickInstallDirectory(_defaultPath: string, _title: string): Promise<string | null> {
    return null;
  }

  async createInstallDirectory(_currentPath: string, _title: string): Promise<{ path: string; iconApplied: boolean } | null> {
    return null;
  }

  async getInstallDirectoryFreeBytes(_path: string): Promise<number | null> {
    return null;
  }

  async setWindowPreset(_preset: "fill" | "1280" | "1440"): Promise<void> {}
  async startDragging(): Promise<void> {}
  async minimize(): Promise<void> {}
  async hideToTray(): Promise<void> {}
  async restore(): Promise<void> {}
  async exit(): Promise<void> {}

  async openExternal(url: string): Promise<void> {
    if (!isHttpsUrl(url)) throw new InvalidUrlError();
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

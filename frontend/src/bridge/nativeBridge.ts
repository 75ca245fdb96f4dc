// The bridge inside the desktop shell: every operation is a named core command, a shell command or a core event.
import { codeHosts, launcherVersion } from "../config";
import { isHttpsUrl } from "../catalog/rules";
import type { CatalogTransport } from "../catalog/sync";
import type { CatalogResult } from "../catalog/types";
import type { ContentLanguage } from "../i18n/locale";
import type { PageStorage } from "../store/pageStorage";
import { TelemetryClient, type UsageEvent } from "../telemetry/client";
import { BrowserBridge, InvalidUrlError, type SystemInfo, type Unsubscribe } from "./browserBridge";
import type { CommandArgs, JsonObject } from "../generated/commands";
import { invokeCommand, invokeRaw, listenEvent, ProgressChannel, shellPlatform, type EventRecord } from "./ipc";

export const commandTransport: CatalogTransport = {
  bootstrap: (lang: ContentLanguage, etag: string | null) => invokeCommand<CatalogResult>("get_bootstrap", { lang, etag }),
  news: (lang: ContentLanguage, category?: string) =>
    invokeCommand<CatalogResult>("get_news", category === undefined ? { lang } : { lang, category }),
  packages: (buildId: string) => invokeCommand<CatalogResult>("get_build_packages", { buildId }),
};

/** The platforms whose core runs managed builds. */
export function hasManagedPlatform(platform: string): boolean {
  return platform === "Windows" || platform === "Linux";
}

export interface TransferProgress {
  phase: string;
  receivedBytes: number;
  totalBytes: number;
}

/** The managed group; the graphics-settings page exists only on Windows, so elsewhere the group leaves it out. */
export function createManagedGroup(platform: string = shellPlatform()) {
  const graphicsSettings =
    platform === "Windows"
      ? {
          executablePath: (buildId: string) => invokeCommand<string>("managed_build_executable_path", { buildId }),
          open: () => invokeCommand<void>("open_windows_graphics_settings"),
        }
      : undefined;
  return {
    state: (buildId: string) => invokeCommand("managed_build_state", { buildId }),
    action: (buildId: string, action: "launch" | "stop" | "rollback" | "uninstall") =>
      invokeCommand("managed_build_action", { buildId, action }),
    install: (request: JsonObject, onMessage: (m: TransferProgress) => void, jobId: string) =>
      invokeCommand("managed_install", { request, onProgress: new ProgressChannel(onMessage), jobId }),
    interruptDownload: (jobId: string, action: "pause" | "cancel") =>
      invokeCommand<void>("managed_interrupt_download", { jobId, action }),
    discardDownload: (request: JsonObject) => invokeCommand<void>("managed_discard_download", { request }),
    manualReleases: () => invokeCommand<unknown[]>("manual_releases"),
    downloadFile: (request: JsonObject, onMessage: (m: TransferProgress) => void, jobId: string) =>
      invokeCommand<string>("download_manual_file", { request, onProgress: new ProgressChannel(onMessage), jobId }),
    discardFile: (request: JsonObject) => invokeCommand<void>("discard_manual_file", { request }),
    openManualFolder: () => invokeCommand<void>("open_manual_folder"),
    installResidue: (preferredRoot: string | null, additionalRoot: string | null, revision: string | null) =>
      invokeCommand("managed_install_residue", { preferredRoot, additionalRoot, revision }),
    gameDirectory: (
      buildId: string,
      gameBase: string,
      game: CommandArgs["managed_game_directory"]["game"],
      selectedPath: string | null,
      applyToInstalled: boolean | null,
    ) =>
      invokeCommand("managed_game_directory", { buildId, gameBase, game, selectedPath, applyToInstalled }),
    graphicsSettings,
    setDemoVersion: (version: 1 | 2) => invokeCommand<void>("set_managed_demo_version", { version }),
    // The core has no such command; callers show the rejection.
    createDemoGame: () => invokeRaw<string>("create_managed_demo_game"),
  };
}

export type ManagedGroup = ReturnType<typeof createManagedGroup>;

export class NativeBridge extends BrowserBridge {
  override readonly native = true;
  readonly telemetry: TelemetryClient;
  readonly managed: ManagedGroup | undefined;

  constructor(options: { storage?: PageStorage | null; platform?: string } = {}) {
    super({ transport: commandTransport, storage: options.storage });
    this.telemetry = new TelemetryClient(
      launcherVersion,
      (installId: string, events: UsageEvent[]) =>
        invokeCommand<number>("send_launcher_telemetry", { batch: { installId, events } }),
      { storage: this.storage },
    );
    const platform = options.platform ?? shellPlatform();
    this.managed = hasManagedPlatform(platform) ? createManagedGroup(platform) : undefined;
  }

  getPreferredLanguages(): Promise<string[]> {
    return invokeCommand<string[]>("get_preferred_languages");
  }

  installSelfUpdate(version: string, onMessage: (message: unknown) => void): Promise<void> {
    return invokeCommand<void>("install_self_update", { version, onProgress: new ProgressChannel(onMessage) });
  }

  override checkSelfUpdate(options: { offline?: boolean } = {}): Promise<unknown> {
    if (options.offline) return Promise.resolve({ kind: "offline" });
    return invokeCommand("check_self_update");
  }

  override probeHardware(): Promise<unknown> {
    return invokeCommand("probe_hardware");
  }

  override getSystemInfo(): Promise<SystemInfo> {
    return invokeCommand<SystemInfo>("get_system_info");
  }

  override onTransferProgress(callback: (payload: unknown) => void): Promise<Unsubscribe> {
    return this.subscribe("launcher://transfer-progress", (record) => callback(record.payload));
  }

  override onCloseRequested(callback: (record: EventRecord) => void): Promise<Unsubscribe> {
    return this.subscribe("launcher://close-requested", callback);
  }

  override onTrayRestored(callback: (record: EventRecord) => void): Promise<Unsubscribe> {
    return this.subscribe("launcher://tray-restored", callback);
  }

  private async subscribe(name: string, handler: (record: EventRecord) => void): Promise<Unsubscribe> {
    const off = await listenEvent(name, handler);
    return () => void off().catch(() => {});
  }

  override async pickInstallDirectory(defaultPath: string, title: string): Promise<string | null> {
    const options: Record<string, unknown> = { title, directory: true, canCreateDirectories: true };
    if (defaultPath) options.defaultPath = defaultPath;
    const picked = await invokeCommand<unknown>("plugin:dialog|open", { options });
    return typeof picked === "string" ? picked : null;
  }

  override createInstallDirectory(currentPath: string, title: string) {
    return invokeCommand<{ path: string; iconApplied: boolean } | null>("choose_and_create_install_directory", {
      currentPath: currentPath || null,
      title,
    });
  }

  override getInstallDirectoryFreeBytes(path: string): Promise<number | null> {
    return invokeCommand<number | null>("install_directory_free_bytes", { path });
  }

  override async setWindowPreset(preset: "fill" | "1280" | "1440"): Promise<void> {
    await invokeCommand("set_window_preset", { preset });
  }
  override async startDragging(): Promise<void> {
    await invokeCommand("start_dragging");
  }
  override async minimize(): Promise<void> {
    await invokeCommand("minimize_window");
  }
  override async hideToTray(): Promise<void> {
    await invokeCommand("hide_to_tray");
  }
  override async restore(): Promise<void> {
    await invokeCommand("restore_window");
  }
  override async exit(): Promise<void> {
    await invokeCommand("exit_launcher");
  }

  override async openExternal(url: string): Promise<void> {
    if (!isHttpsUrl(url)) throw new InvalidUrlError();
    const origin = new URL(url).origin;
    if (codeHosts.some((host) => origin === `https://${host}`)) {
      await invokeCommand("open_github_project_page", { url });
    } else {
      await invokeCommand("plugin:opener|open_url", { url });
    }
  }
}

// Written by the build from the core's command catalogue (src/app/contract); do not edit.

export const launcherVersion = "1.0.0";

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };
/** What a progress channel argument serialises to. */
export interface ChannelRef {
  toJSON(): string;
}

/** Every command the core answers, with the arguments the page sends (supplied ones are left out). */
export interface CommandArgs {
  hide_to_tray: Record<string, never>;
  restore_window: Record<string, never>;
  minimize_window: Record<string, never>;
  start_dragging: Record<string, never>;
  set_window_preset: { preset: string };
  get_preferred_languages: Record<string, never>;
  open_github_project_page: { url: string };
  open_windows_graphics_settings: Record<string, never>;
  exit_launcher: Record<string, never>;
  set_managed_demo_version: { version: number };
  get_bootstrap: { etag?: string | null; lang?: "zh" | "en" | null };
  get_news: { category?: string | null; lang?: "zh" | "en" | null };
  get_build_packages: { buildId: string };
  managed_build_state: { buildId: string };
  managed_build_action: { buildId: string; action: string };
  managed_save_action: { buildId: string; request: JsonObject };
  managed_install: { request: JsonObject; jobId: string; onProgress: ChannelRef };
  managed_discard_download: { request: JsonObject };
  managed_interrupt_download: { jobId: string; action: "pause" | "cancel" };
  managed_install_residue: { preferredRoot?: string | null; additionalRoot?: string | null; revision?: string | null };
  search_game_drives: { id: string; drives: string[]; gameBase: string; game: { name: string; primaryExe: string; requiredFiles: ({ path: string; minBytes: number })[] } };
  cancel_game_search: { id: string };
  fixed_game_drives: Record<string, never>;
  exclude_game_directory: { gameBase: string; path: string };
  managed_game_directory: { buildId: string; gameBase: string; game: { name: string; primaryExe: string; requiredFiles: ({ path: string; minBytes: number })[] }; selectedPath?: string | null; applyToInstalled?: boolean | null };
  manual_releases: Record<string, never>;
  download_manual_file: { request: JsonObject; jobId: string; onProgress: ChannelRef };
  discard_manual_file: { request: JsonObject };
  open_manual_folder: Record<string, never>;
  get_system_info: Record<string, never>;
  probe_hardware: Record<string, never>;
  managed_launch_settings: { request: JsonObject };
  managed_build_executable_path: { buildId: string };
  managed_run_history: { buildId: string; action: string; reportId?: string | null };
  submit_playtest: { reportId: string; summary: { schemaVersion: number; submissionId: string; buildId: string; releaseId: string; variantId: string; hardware: { cpuTier: string; gpuTier: string; vramBucket: string; ramBucket: string }; scene: string; consoleMode: string; resolution: string; upscale: string; frameGen: string; rtEnabled: boolean; source: string; warmup: string; mods: string; effectiveSeconds: number; sampleCount: number; avgFps: number; medianFps: number }; confirmed: boolean };
  playtest_groups: { buildId: string };
  account_status: Record<string, never>;
  account_login: { locale?: string | null };
  account_cancel_login: Record<string, never>;
  account_logout: Record<string, never>;
  account_restore_session: Record<string, never>;
  account_me: Record<string, never>;
  account_follows: Record<string, never>;
  account_follow: { projectId: string };
  account_unfollow: { projectId: string };
  account_devices: Record<string, never>;
  account_create_device: { draft: JsonObject; idempotencyKey?: string | null };
  account_update_device: { deviceId: string; patch: JsonObject; etag: string };
  account_delete_device: { deviceId: string; etag: string };
  check_self_update: Record<string, never>;
  install_self_update: { version: string; onProgress: ChannelRef };
  send_launcher_telemetry: { batch: { installId: string; events: ({ id: string; action: string; at: number; version: string })[] } };
  choose_and_create_install_directory: { currentPath?: string | null; title?: string | null };
  install_directory_free_bytes: { path: string };
}

export type CommandName = keyof CommandArgs;

/** The codes a managed-builds command fails with. */
export type ManagedErrorCode =
  | "unsupported-platform"
  | "unsupported-package"
  | "invalid-manifest"
  | "invalid-source"
  | "source-unavailable"
  | "changed"
  | "withdrawn"
  | "game-directory"
  | "game-executable-format"
  | "unsafe-path"
  | "state"
  | "io"
  | "busy"
  | "insufficient-space"
  | "archive-limit"
  | "invalid-archive"
  | "digest-mismatch"
  | "size-mismatch"
  | "invalid-executable"
  | "missing-entry"
  | "download"
  | "asset-unavailable"
  | "download-interrupted"
  | "download-paused"
  | "download-cancelled"
  | "transfer-finished"
  | "not-installed"
  | "already-installed"
  | "cleanup-pending"
  | "residue-changed"
  | "no-rollback"
  | "launch"
  | "not-running";

export const managedErrorCodes: readonly ManagedErrorCode[] = ["unsupported-platform", "unsupported-package", "invalid-manifest", "invalid-source", "source-unavailable", "changed", "withdrawn", "game-directory", "game-executable-format", "unsafe-path", "state", "io", "busy", "insufficient-space", "archive-limit", "invalid-archive", "digest-mismatch", "size-mismatch", "invalid-executable", "missing-entry", "download", "asset-unavailable", "download-interrupted", "download-paused", "download-cancelled", "transfer-finished", "not-installed", "already-installed", "cleanup-pending", "residue-changed", "no-rollback", "launch", "not-running"];

/** The codes of a request to the maker's services. */
export type RequestErrorCode =
  | "timeout"
  | "network-unavailable"
  | "invalid-response";

/** The catalog's own argument codes. */
export type CatalogErrorCode =
  | "invalid-news-category"
  | "invalid-build-id"
  | "invalid-release-id";

/** The window, utility and exit commands' codes. */
export type ShellErrorCode =
  | "window-operation-failed"
  | "monitor-unavailable"
  | "invalid-window-preset"
  | "invalid-project-url"
  | "open-project-url-failed"
  | "open-graphics-settings-failed"
  | "managed-build-active";

/** The hardware check's and system information's codes. */
export type HardwareErrorCode =
  | "hardware-inventory-failed"
  | "hardware-probe-failed"
  | "system-info-unavailable";

/** The usage-telemetry command's code. */
export type TelemetryErrorCode =
  | "telemetry-unavailable";

/** The install folder's codes. */
export type InstallFolderErrorCode =
  | "invalid-location"
  | "already-exists"
  | "permission-denied"
  | "create-failed";

/** The playtest submission's and groups' codes. */
export type PlaytestErrorCode =
  | "not_started"
  | "expired"
  | "invalid_request"
  | "rate_limited"
  | "unavailable"
  | "receipt_not_saved";

/** The account commands' own codes. */
export type AccountErrorCode =
  | "unauthorized"
  | "forbidden"
  | "not-found"
  | "conflict"
  | "precondition-failed"
  | "rate-limited"
  | "http-error"
  | "account-frozen"
  | "notice-required"
  | "registration-closed"
  | "storage-unavailable"
  | "account-unavailable"
  | "login-busy"
  | "login-failed"
  | "login-cancelled"
  | "login-denied"
  | "authorization-url-invalid"
  | "callback-bind-failed"
  | "callback-timeout"
  | "browser-open-failed"
  | "invalid-project-id"
  | "invalid-device-id"
  | "invalid-device-name"
  | "invalid-device-field"
  | "invalid-device-etag"
  | "invalid-idempotency-key";

/** The self-update check's and install's codes. */
export type UpdateErrorCode =
  | "update-config-invalid"
  | "update-unreachable"
  | "update-signature-invalid"
  | "update-unavailable"
  | "update-changed"
  | "update-in-progress"
  | "update-install-failed";


// The launcher store: the one state object every view reads, and the actions through which the views change it.
// Actions reach the core only through the bridge; every reply that could arrive late is checked against its
// generation counter before it changes anything.
import { createContext, useContext } from "react";
import type { Bridge } from "../bridge/createBridge";
import { isDesktopShell } from "../bridge/ipc";
import { seedBootstrap, type BootstrapSync, type DataSource, type SyncResult } from "../catalog/sync";
import type { BootstrapResponse, NewsItem, PackagesResponse } from "../catalog/types";
import { hasRevokedDigest, isRevokedDigest, revokedDigestSet } from "../domain/digests";
import { launchBlocker } from "../domain/requirements";
import { isRecord, type HardwareSnapshot, type ManagedBuildState } from "../domain/types";
import { messageKeyForError } from "../i18n/errors";
import { contentLanguage, resolveLocale } from "../i18n/locale";
import type { Locale } from "../i18n/messages";
import type { UsageAction } from "../telemetry/client";
import { createStateContainer, useStateContainer, type StateContainer } from "./container";
import { pageStorage, type PageStorage } from "./pageStorage";
import { selectedBuild } from "./selectors";
import { changeSetting, loadSettings, saveSettings, type LauncherSettings } from "./settings";
import { createTransferQueue, type TransferActions, type TransferJob } from "./transferQueue";

export const toastDurationMs = 3600;

export type DialogName =
  | "account"
  | "fit"
  | "builds"
  | "settings"
  | "atlas"
  | "official"
  | "tasks"
  | "detail"
  | "close"
  | "packages"
  | "graphics"
  | "map";

export type BuildsTab = "compare" | "projects" | "local" | "reference";
export type ManagedAction = "launch" | "stop" | "rollback" | "uninstall";

export interface DialogEntry {
  name: DialogName;
  id: number;
  inspect?: string;
}

export interface LocalBuildEntry {
  snapshot?: ManagedBuildState;
  readError?: string;
  launchError?: string;
  operation?: ManagedAction;
}

export interface ManualReleaseFile {
  name: string;
  bytes: number;
  digest: string;
}

export interface ManualRelease {
  buildId: string;
  projectId: string;
  tag: string;
  preview?: boolean;
  files: ManualReleaseFile[];
}

export type HardwareProbe =
  | { kind: "idle" | "unsupported" | "checking" | "completed" }
  | { kind: "failed"; code: "hardware-inventory-failed" | "hardware-probe-failed" };

export type UpdateStatus =
  | { kind: "idle" | "offline" | "checking" | "current" | "unavailable" | "verifying" | "installing" }
  | { kind: "available"; version: string; notes: string; installError?: string }
  | { kind: "error"; message: string }
  | { kind: "downloading"; receivedBytes: number; totalBytes: number | null };

export interface PackagesState {
  response: PackagesResponse | null;
  dataSource: "live" | "cache" | null;
  loading?: true;
}

export const emptyPackagesState: PackagesState = Object.freeze({ response: null, dataSource: null }) as PackagesState;

export interface LauncherState extends LauncherSettings, TransferActions {
  bridge: Bridge;
  locale: Locale;
  bootstrap: BootstrapResponse;
  dataSource: DataSource;
  seedDate: string;
  loadingBootstrap: boolean;
  bootstrapSync: { result: SyncResult; finishedAt: string } | null;
  publishedNews: NewsItem[] | null;
  selectedBuildId: string | null;
  explicitBuild: boolean;
  hardware: HardwareSnapshot | null;
  hardwareProbe: HardwareProbe;
  minimizedToTray: boolean;
  windowMinimized: boolean;
  exiting: boolean;
  exited: boolean;
  activeModal: DialogName | null;
  modals: DialogEntry[];
  buildsTab: BuildsTab;
  detailItem: NewsItem | null;
  toast: { id: number; message: string } | null;
  releaseStatus: "idle" | "loading" | "ready" | "failed";
  manualReleases: ManualRelease[];
  transferJobs: TransferJob[];
  localBuilds: ReadonlyMap<string, LocalBuildEntry>;
  updateStatus: UpdateStatus;
  packagesState: PackagesState;
  previewEnabled: boolean;
  simulateOffline: boolean;

  updateSystemLanguages(languages: readonly string[]): void;
  refreshBootstrap(): Promise<void>;
  refreshNews(): Promise<void>;
  runHardwareCheck(): Promise<void>;
  checkSelfUpdate(): Promise<void>;
  installSelfUpdate(): Promise<void>;
  verifyPackages(): Promise<void>;
  refreshLocalBuild(buildId: string, force?: boolean): Promise<void> | undefined;
  runManagedAction(buildId: string, action: ManagedAction): Promise<void>;
  selectBuild(buildId: string): void;
  setPreference<K extends keyof LauncherSettings>(name: K, value: LauncherSettings[K]): boolean;
  setSimulateOffline(flag: boolean): void;
  openModal(name: DialogName, tab?: BuildsTab, inspect?: string): void;
  closeModal(id: number): void;
  showDetail(item: NewsItem): void;
  notify(message: string): void;
  clearToast(id: number): void;
  requestClose(): void;
  minimizeWindow(): void;
  closeWindow(mode: "tray" | "exit"): Promise<void>;
  restoreWindow(alreadyShown?: boolean): Promise<void>;
  /** Replaces the shown document by a copy, so every check that depends on the time is evaluated again. */
  touchBootstrap(): void;
}

export type LauncherStore = StateContainer<LauncherState>;

export interface LauncherStoreOptions {
  storage?: PageStorage | null;
  /** The page address's query, for the developer preview switch. */
  search?: string;
  now?: () => number;
}

function settingsOf(state: LauncherState): LauncherSettings {
  const { language, windowPreset, closePref, parallaxEnabled, wallpaperMotionOverride, speedCapMbps, installPath, preferredDrive } =
    state;
  return { language, windowPreset, closePref, parallaxEnabled, wallpaperMotionOverride, speedCapMbps, installPath, preferredDrive };
}

const pageSearch = () => (typeof location === "undefined" ? "" : location.search);
const pageOnline = () => (typeof navigator === "undefined" ? true : navigator.onLine !== false);

function errorCode(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

/** The entry with `patch` applied; members patched to undefined are removed. */
function patchedEntry(entry: LocalBuildEntry | undefined, patch: Partial<LocalBuildEntry>): LocalBuildEntry {
  const next: Record<string, unknown> = { ...entry, ...patch };
  for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
  return next as LocalBuildEntry;
}

function withoutRevokedFiles(releases: unknown, revokedDigests: readonly string[]): ManualRelease[] {
  if (!Array.isArray(releases)) return [];
  const revoked = revokedDigestSet(revokedDigests);
  const kept: ManualRelease[] = [];
  for (const release of releases) {
    if (!isRecord(release) || !Array.isArray(release.files)) continue;
    const files = release.files.filter((file) => isRecord(file) && !isRevokedDigest(file.digest, revoked));
    if (files.length > 0) kept.push({ ...(release as unknown as ManualRelease), files: files as unknown as ManualReleaseFile[] });
  }
  return kept;
}

const updateInstallErrors: Record<string, string> = {
  "managed-build-active": "stop.the.running.build.or.wait.for",
  "update-signature-invalid": "update.signature.verification.failed.the.update.was",
  "update-changed": "the.available.version.has.changed.check.for",
  "update-install-failed": "could.not.start.the.update.installer.try",
};

export function createLauncherStore(
  bridge: Bridge,
  systemLanguages?: readonly string[],
  options: LauncherStoreOptions = {},
): LauncherStore {
  const storage = options.storage === undefined ? pageStorage() : options.storage;
  const now = options.now ?? Date.now;
  let sequence = 0;
  const nextId = () => ++sequence;
  const generation = { bootstrap: 0, news: 0, update: 0, packages: 0 };
  const stateReads = new Map<string, Promise<void>>();
  let languages = [...(systemLanguages ?? (typeof navigator === "undefined" ? [] : navigator.languages))];

  return createStateContainer<LauncherState>((set, get) => {
    const settings = loadSettings(isDesktopShell(), storage);
    const locale = resolveLocale(settings.language, languages);
    const seed = seedBootstrap(contentLanguage(locale));
    const managed = () => ("managed" in bridge ? bridge.managed : undefined);
    const online = () => pageOnline() && !get().simulateOffline;
    const record = (action: UsageAction) => {
      try {
        if ("telemetry" in bridge) bridge.telemetry.record(action, online());
      } catch {
        // Usage data never disturbs the action it describes.
      }
    };
    const resetPackages = () => {
      generation.packages += 1;
      return emptyPackagesState;
    };
    const setEntry = (buildId: string, patch: Partial<LocalBuildEntry>) =>
      set((state) => {
        const localBuilds = new Map(state.localBuilds);
        localBuilds.set(buildId, patchedEntry(state.localBuilds.get(buildId), patch));
        return { localBuilds };
      });
    const storeSnapshot = (buildId: string, snapshot: ManagedBuildState) => {
      stateReads.delete(buildId);
      setEntry(buildId, { snapshot, readError: undefined, launchError: undefined });
    };

    const queue = createTransferQueue({
      get,
      set,
      nextId,
      notify: (key) => get().notify(key),
      record,
      storeSnapshot,
    });

    const applyLocale = () => {
      const next = resolveLocale(get().language, languages);
      if (next === get().locale) return;
      const view = seedBootstrap(contentLanguage(next));
      set({
        locale: next,
        bootstrap: view.data,
        seedDate: view.seedDate,
        dataSource: "seed",
        bootstrapSync: null,
        publishedNews: null,
        packagesState: resetPackages(),
      });
      void get().refreshBootstrap();
      void get().refreshNews();
    };

    const initialBuild = seed.data.builds[0]?.buildId ?? null;
    const search = options.search ?? pageSearch();

    return {
      ...settings,
      ...queue.actions,
      bridge,
      locale,
      bootstrap: seed.data,
      dataSource: "seed",
      seedDate: seed.seedDate,
      loadingBootstrap: true,
      bootstrapSync: null,
      publishedNews: null,
      selectedBuildId: initialBuild,
      explicitBuild: false,
      hardware: null,
      hardwareProbe: { kind: bridge.native ? "idle" : "unsupported" },
      minimizedToTray: false,
      windowMinimized: false,
      exiting: false,
      exited: false,
      activeModal: null,
      modals: [],
      buildsTab: "compare",
      detailItem: null,
      toast: null,
      releaseStatus: "idle",
      manualReleases: [],
      transferJobs: [],
      localBuilds: new Map(),
      updateStatus: { kind: "idle" },
      packagesState: emptyPackagesState,
      previewEnabled: new URLSearchParams(search).get("preview") === "1",
      simulateOffline: false,

      updateSystemLanguages(next) {
        languages = [...next];
        applyLocale();
      },

      async refreshBootstrap() {
        const mine = ++generation.bootstrap;
        const offline = get().simulateOffline;
        const lang = contentLanguage(get().locale);
        set({ loadingBootstrap: true });
        let reply: BootstrapSync | (ReturnType<typeof seedBootstrap> & { syncResult?: SyncResult });
        try {
          reply = await bridge.getBootstrap({ offline, lang });
        } catch {
          reply = seedBootstrap(lang);
        }
        if (mine !== generation.bootstrap) return;
        const state = get();
        const builds = reply.data.builds;
        const keep = state.selectedBuildId !== null && builds.some((b) => b.buildId === state.selectedBuildId);
        const selectedBuildId = keep ? state.selectedBuildId : (builds[0]?.buildId ?? null);
        const dataSource: DataSource = offline && reply.dataSource === "live" ? "cache" : reply.dataSource;
        const result: SyncResult = offline
          ? { kind: "simulated-offline" }
          : (reply.syncResult ?? { kind: dataSource === "live" ? "synced" : "sync-failed" });
        const selectionChanged = selectedBuildId !== state.selectedBuildId;
        const packagesState = selectionChanged || dataSource !== "live" ? resetPackages() : state.packagesState;
        const listing = managed()?.manualReleases;
        const loadReleases = dataSource === "live" && !reply.data.stale && typeof listing === "function";
        set({
          bootstrap: reply.data,
          dataSource,
          seedDate: reply.seedDate,
          loadingBootstrap: false,
          selectedBuildId,
          explicitBuild: selectionChanged ? false : state.explicitBuild,
          bootstrapSync: { result, finishedAt: new Date(now()).toISOString() },
          packagesState,
          manualReleases: [],
          releaseStatus: loadReleases ? "loading" : "idle",
        });
        if (!loadReleases || !listing) return;
        let releases: unknown;
        try {
          releases = await listing();
        } catch {
          if (mine === generation.bootstrap && !get().simulateOffline) set({ releaseStatus: "failed" });
          return;
        }
        if (mine !== generation.bootstrap || get().simulateOffline) return;
        set({
          manualReleases: withoutRevokedFiles(releases, get().bootstrap.clientPolicy.revokedDigests),
          releaseStatus: "ready",
        });
      },

      async refreshNews() {
        const mine = ++generation.news;
        let news: NewsItem[] | null;
        try {
          news = await bridge.getNews({ offline: get().simulateOffline, lang: contentLanguage(get().locale) });
        } catch {
          news = null;
        }
        if (mine === generation.news) set({ publishedNews: news });
      },

      async runHardwareCheck() {
        if (!bridge.native) return;
        const kind = get().hardwareProbe.kind;
        if (kind === "checking" || kind === "unsupported") return;
        set({ hardware: null, hardwareProbe: { kind: "checking" } });
        try {
          const snapshot = await bridge.probeHardware();
          set({ hardware: (isRecord(snapshot) ? snapshot : {}) as HardwareSnapshot, hardwareProbe: { kind: "completed" } });
          record("hardware_checked");
        } catch (error) {
          const code = error === "hardware-inventory-failed" ? "hardware-inventory-failed" : "hardware-probe-failed";
          set({ hardwareProbe: { kind: "failed", code } });
          if (get().activeModal !== "fit") get().notify("hardware.check.failed.you.can.run.it");
        }
      },

      async checkSelfUpdate() {
        const current = get().updateStatus.kind;
        if (current === "downloading" || current === "verifying" || current === "installing") return;
        const mine = ++generation.update;
        if (get().simulateOffline) {
          set({ updateStatus: { kind: "offline" } });
          return;
        }
        set({ updateStatus: { kind: "checking" } });
        let status: UpdateStatus;
        try {
          status = updateStatusOf(await bridge.checkSelfUpdate());
        } catch (error) {
          status = {
            kind: "error",
            message:
              error === "update-config-invalid" ? "the.update.channel.is.misconfigured" : "could.not.connect.to.the.update.service",
          };
        }
        if (mine === generation.update) set({ updateStatus: status });
      },

      async installSelfUpdate() {
        const available = get().updateStatus;
        if (available.kind !== "available" || !("installSelfUpdate" in bridge)) return;
        const base = { kind: "available" as const, version: available.version, notes: available.notes };
        if (queue.anyRunning()) {
          set({ updateStatus: { ...base, installError: "wait.for.active.downloads.or.pause.them" } });
          return;
        }
        set({ updateStatus: { kind: "downloading", receivedBytes: 0, totalBytes: null } });
        try {
          await bridge.installSelfUpdate(available.version, (message: unknown) => {
            if (!isRecord(message)) return;
            if (message.phase === "downloading") {
              const received = message.receivedBytes;
              const total = message.totalBytes;
              // A count that is not a finite size says nothing: the message is dropped, an unusable total is unknown.
              if (typeof received !== "number" || !Number.isFinite(received) || received < 0) return;
              set({
                updateStatus: {
                  kind: "downloading",
                  receivedBytes: received,
                  totalBytes: typeof total === "number" && Number.isFinite(total) && total >= 0 ? total : null,
                },
              });
            } else if (message.phase === "verifying" || message.phase === "installing") {
              set({ updateStatus: { kind: message.phase } });
            }
          });
        } catch (error) {
          const code = errorCode(error);
          const installError = Object.hasOwn(updateInstallErrors, code)
            ? updateInstallErrors[code]
            : "the.update.failed.check.your.connection.and";
          set({ updateStatus: { ...base, installError } });
          queue.pump();
        }
      },

      async verifyPackages() {
        const build = selectedBuild(get());
        const mine = ++generation.packages;
        const state = get();
        if (
          !build ||
          state.simulateOffline ||
          (state.dataSource !== "live" && build.upstreamManaged !== true) ||
          build.packageAvailability === "withdrawn" ||
          (build.packageAvailability !== "available" && build.upstreamManaged !== true)
        ) {
          set({ packagesState: emptyPackagesState });
          return;
        }
        set({ packagesState: { response: null, dataSource: null, loading: true } });
        let reply: PackagesResponse | null;
        try {
          reply = await bridge.getBuildPackages(build.buildId);
        } catch {
          reply = null;
        }
        if (mine !== generation.packages) return;
        const now = selectedBuild(get());
        if (!now || now.buildId !== build.buildId || now.packageAvailability === "withdrawn" || !reply || reply.buildId !== build.buildId) {
          set({ packagesState: emptyPackagesState });
          return;
        }
        let response = reply;
        if (hasRevokedDigest(reply, get().bootstrap.clientPolicy.revokedDigests)) response = { ...reply, availability: "withdrawn" };
        else if (reply.availability === "available" && reply.files.length === 0) response = { ...reply, availability: "unavailable" };
        set({ packagesState: { response, dataSource: reply.stale === true ? "cache" : "live" } });
      },

      refreshLocalBuild(buildId, force = false) {
        const group = managed();
        if (!group || get().localBuilds.get(buildId)?.operation) return undefined;
        const inFlight = stateReads.get(buildId);
        if (inFlight && !force) return inFlight;
        if (!inFlight && get().localBuilds.get(buildId)?.readError) setEntry(buildId, { readError: undefined });
        let request: Promise<unknown>;
        try {
          request = Promise.resolve(group.state(buildId));
        } catch (error) {
          request = Promise.reject(error);
        }
        const read: Promise<void> = request.then(
          (snapshot) => {
            if (stateReads.get(buildId) !== read) return;
            stateReads.delete(buildId);
            if (!isRecord(snapshot)) {
              setEntry(buildId, { readError: "could.not.read.the.local.installation.status" });
              return;
            }
            setEntry(buildId, { snapshot: snapshot as ManagedBuildState, readError: undefined });
          },
          (error) => {
            if (stateReads.get(buildId) !== read) return;
            stateReads.delete(buildId);
            setEntry(buildId, { readError: messageKeyForError(error) ?? "could.not.read.the.local.installation.status" });
          },
        );
        stateReads.set(buildId, read);
        return read;
      },

      async runManagedAction(buildId, action) {
        const group = managed();
        const state = get();
        if (!group || state.localBuilds.get(buildId)?.operation || state.exiting || state.exited) return;
        if (action !== "stop" && launchBlocker(state, buildId)) return;
        stateReads.delete(buildId);
        setEntry(buildId, { operation: action, launchError: undefined });
        try {
          const snapshot = (await group.action(buildId, action)) as ManagedBuildState;
          storeSnapshot(buildId, isRecord(snapshot) ? snapshot : {});
          if (action === "launch" && isRecord(snapshot) && snapshot.running === true) record("game_started");
        } catch (error) {
          if (action !== "launch") throw error;
          record("launch_failed");
          const launchError =
            error === "source-unavailable"
              ? "could.not.verify.whether.this.build.can"
              : (messageKeyForError(error) ?? "could.not.launch.open.manage.build.check");
          setEntry(buildId, { launchError });
        } finally {
          setEntry(buildId, { operation: undefined });
        }
      },

      selectBuild(buildId) {
        const state = get();
        if (!state.bootstrap.builds.some((b) => b.buildId === buildId)) return;
        if (buildId !== state.selectedBuildId) generation.packages += 1;
        set({ explicitBuild: true, selectedBuildId: buildId, packagesState: emptyPackagesState });
      },

      setPreference(name, value) {
        const next = changeSetting(settingsOf(get()), name, value);
        const stored = saveSettings(storage, next);
        set({ ...next });
        if (name === "language") applyLocale();
        if (name === "windowPreset") {
          bridge.setWindowPreset(next.windowPreset).catch(() => get().notify("could.not.resize.the.window"));
        }
        return stored;
      },

      setSimulateOffline(flag) {
        const state = get();
        if (!state.previewEnabled || state.simulateOffline === flag) return;
        generation.packages += 1;
        generation.update += 1;
        set({ simulateOffline: flag, packagesState: emptyPackagesState, updateStatus: { kind: "idle" } });
        if (!flag) queue.pump();
        void get().refreshBootstrap();
        void get().refreshNews();
      },

      openModal(name, tab, inspect) {
        const state = get();
        if (state.modals.some((entry) => entry.name === name)) return;
        const entry: DialogEntry = inspect === undefined ? { name, id: nextId() } : { name, id: nextId(), inspect };
        set(tab === undefined ? { modals: [...state.modals, entry], activeModal: name } : { modals: [...state.modals, entry], activeModal: name, buildsTab: tab });
        const after = get();
        const wantsCatalog = name === "builds" || (name === "fit" && (after.dataSource !== "live" || after.bootstrap.stale));
        if (wantsCatalog && !after.loadingBootstrap && !after.simulateOffline) void after.refreshBootstrap();
      },

      closeModal(id) {
        const modals = get().modals;
        if (modals.length === 0 || modals[modals.length - 1].id !== id) return;
        const rest = modals.slice(0, -1);
        set({ modals: rest, activeModal: rest.length > 0 ? rest[rest.length - 1].name : null });
      },

      showDetail(item) {
        set({ detailItem: item });
        get().openModal("detail");
      },

      notify(message) {
        set({ toast: { id: nextId(), message } });
      },

      clearToast(id) {
        if (get().toast?.id === id) set({ toast: null });
      },

      requestClose() {
        const state = get();
        if (state.exiting) return;
        if (state.closePref === "ask") state.openModal("close");
        else void state.closeWindow(state.closePref);
      },

      minimizeWindow() {
        const preview = !bridge.native;
        set(preview ? { windowMinimized: true, minimizedToTray: true } : { windowMinimized: true });
        bridge.minimize().catch(() => {
          set({ windowMinimized: false, minimizedToTray: false });
          get().notify("could.not.minimize.the.window");
        });
      },

      async closeWindow(mode) {
        if (get().exiting) return;
        if (mode === "exit") {
          set({ exiting: true, toast: null });
          if (queue.anyRunning()) get().openModal("close");
        }
        try {
          if (mode === "tray") await bridge.hideToTray();
          else await bridge.exit();
        } catch (error) {
          set({ exiting: false });
          get().notify(error === "managed-build-active" ? "stop.the.running.build.first.or.minimize" : "could.not.complete.the.window.action.try");
          queue.pump();
          return;
        }
        set({ minimizedToTray: mode === "tray", exiting: false, exited: mode === "exit", modals: [], activeModal: null });
      },

      async restoreWindow(alreadyShown = false) {
        if (!alreadyShown) {
          try {
            await bridge.restore();
          } catch {
            get().notify("could.not.restore.the.window.try.again");
            return;
          }
        }
        set({ minimizedToTray: false, windowMinimized: false, exited: false });
        const state = get();
        if (state.selectedBuildId !== null && !state.exiting) void state.refreshLocalBuild(state.selectedBuildId);
      },

      touchBootstrap() {
        set({ bootstrap: { ...get().bootstrap } });
      },
    };
  });
}

/** The update check's reply as a status; anything unexpected reads as a failed check. */
function updateStatusOf(reply: unknown): UpdateStatus {
  if (!isRecord(reply)) return { kind: "error", message: "could.not.connect.to.the.update.service" };
  switch (reply.kind) {
    case "current":
    case "unavailable":
    case "offline":
      return { kind: reply.kind };
    case "available":
      if (typeof reply.version === "string" && reply.version !== "") {
        return { kind: "available", version: reply.version, notes: typeof reply.notes === "string" ? reply.notes : "" };
      }
      break;
    case "error":
      if (typeof reply.message === "string") return { kind: "error", message: reply.message };
  }
  return { kind: "error", message: "could.not.connect.to.the.update.service" };
}

export const LauncherStoreContext = createContext<LauncherStore | null>(null);

export function useLauncherStore<U>(selector: (state: LauncherState) => U): U {
  const store = useContext(LauncherStoreContext);
  if (!store) throw new Error("Launcher store is unavailable");
  return useStateContainer(store, selector);
}

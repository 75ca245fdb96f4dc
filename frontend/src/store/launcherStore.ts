// The launcher store's core: settings, locale and the shown bootstrap document. The views' state and actions
// grow onto this container in their own modules.
import { createContext, useContext } from "react";
import type { Bridge } from "../bridge/createBridge";
import { seedBootstrap, type BootstrapView, type SyncResult } from "../catalog/sync";
import { contentLanguage, resolveLocale } from "../i18n/locale";
import type { Locale } from "../i18n/messages";
import { isDesktopShell } from "../bridge/ipc";
import { createStateContainer, useStateContainer, type StateContainer } from "./container";
import { pageStorage } from "./pageStorage";
import { changeSetting, loadSettings, saveSettings, type LauncherSettings } from "./settings";

export const toastDurationMs = 3600;

export interface LauncherState extends LauncherSettings {
  bridge: Bridge;
  systemLanguages: string[];
  locale: Locale;
  bootstrap: BootstrapView;
  syncResult: SyncResult | null;
  bootstrapRefreshing: boolean;
  simulateOffline: boolean;
  exiting: boolean;
  exited: boolean;
  toast: { id: number; key: string } | null;
  refreshBootstrap(): Promise<void>;
  updateSystemLanguages(languages: readonly string[]): void;
  setPreference<K extends keyof LauncherSettings>(name: K, value: LauncherSettings[K]): boolean;
  showToast(key: string): void;
  /** Replaces the shown bootstrap with a copy, so every view that checks expiry times recomputes. */
  touchBootstrap(): void;
}

export type LauncherStore = StateContainer<LauncherState>;

function settingsOf(state: LauncherState): LauncherSettings {
  const { language, windowPreset, closePref, parallaxEnabled, wallpaperMotionOverride, speedCapMbps, installPath, preferredDrive } =
    state;
  return { language, windowPreset, closePref, parallaxEnabled, wallpaperMotionOverride, speedCapMbps, installPath, preferredDrive };
}

export function createLauncherStore(bridge: Bridge, systemLanguages: readonly string[]): LauncherStore {
  const storage = pageStorage();
  let bootstrapGeneration = 0;
  let toastId = 0;
  let toastTimer: ReturnType<typeof setTimeout> | undefined;

  return createStateContainer<LauncherState>((set, get) => {
    const settings = loadSettings(isDesktopShell(), storage);
    const languages = [...systemLanguages];
    const locale = resolveLocale(settings.language, languages);

    const applyLocale = (next: Locale) => {
      if (next === get().locale) return;
      bootstrapGeneration += 1;
      set({ locale: next, bootstrap: seedBootstrap(contentLanguage(next)), syncResult: null, bootstrapRefreshing: false });
      void get().refreshBootstrap();
    };

    return {
      ...settings,
      bridge,
      systemLanguages: languages,
      locale,
      bootstrap: seedBootstrap(contentLanguage(locale)),
      syncResult: null,
      bootstrapRefreshing: false,
      simulateOffline: false,
      exiting: false,
      exited: false,
      toast: null,

      async refreshBootstrap() {
        const generation = ++bootstrapGeneration;
        set({ bootstrapRefreshing: true });
        const { simulateOffline, locale: current } = get();
        const result = await bridge.getBootstrap({ offline: simulateOffline, lang: contentLanguage(current) });
        if (generation !== bootstrapGeneration) return;
        const { syncResult, ...view } = result;
        set({ bootstrap: view, syncResult, bootstrapRefreshing: false });
      },

      updateSystemLanguages(next) {
        const list = [...next];
        set({ systemLanguages: list });
        applyLocale(resolveLocale(get().language, list));
      },

      setPreference(name, value) {
        const next = changeSetting(settingsOf(get()), name, value);
        const stored = saveSettings(storage, next);
        set({ ...next });
        if (name === "language") applyLocale(resolveLocale(next.language, get().systemLanguages));
        if (name === "windowPreset") {
          bridge.setWindowPreset(next.windowPreset).catch(() => get().showToast("could.not.resize.the.window"));
        }
        return stored;
      },

      showToast(key) {
        const id = ++toastId;
        if (toastTimer) clearTimeout(toastTimer);
        set({ toast: { id, key } });
        toastTimer = setTimeout(() => {
          if (get().toast?.id === id) set({ toast: null });
        }, toastDurationMs);
      },

      touchBootstrap() {
        set({ bootstrap: { ...get().bootstrap } });
      },
    };
  });
}

export const LauncherStoreContext = createContext<LauncherStore | null>(null);

export function useLauncherStore<U>(selector: (state: LauncherState) => U): U {
  const store = useContext(LauncherStoreContext);
  if (!store) throw new Error("Launcher store is unavailable");
  return useStateContainer(store, selector);
}

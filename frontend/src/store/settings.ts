import type { LanguageSetting } from "../i18n/locale";
import { readJson, writeJson, type PageStorage } from "./pageStorage";

export const settingsKey = "quillmere/settings-v1";

export type WindowPreset = "fill" | "1280" | "1440";
export type ClosePreference = "ask" | "tray" | "exit";

export interface LauncherSettings {
  language: LanguageSetting;
  windowPreset: WindowPreset;
  closePref: ClosePreference;
  parallaxEnabled: boolean;
  wallpaperMotionOverride: boolean;
  /** Megabits per second; 0 means no cap. */
  speedCapMbps: number;
  installPath: string;
  preferredDrive: string | null;
}

export const defaultSettings: LauncherSettings = Object.freeze({
  language: "system",
  windowPreset: "fill",
  closePref: "ask",
  parallaxEnabled: true,
  wallpaperMotionOverride: false,
  speedCapMbps: 0,
  installPath: "",
  preferredDrive: null,
});

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Keeps each field only when valid; older objects' `downloadPath` becomes `installPath`. */
export function normalizeSettings(stored: Record<string, unknown>): LauncherSettings {
  const language = stored.language === "zh-Hans" || stored.language === "en" ? stored.language : "system";
  const windowPreset = stored.windowPreset === "1280" || stored.windowPreset === "1440" ? stored.windowPreset : "fill";
  const closePref = stored.closePref === "tray" || stored.closePref === "exit" ? stored.closePref : "ask";
  const cap = stored.speedCapMbps;
  const speedCapMbps = typeof cap === "number" && Number.isFinite(cap) ? Math.max(0, cap) : 0;
  const path = stored.installPath === undefined || stored.installPath === null ? stored.downloadPath : stored.installPath;
  return {
    language,
    windowPreset,
    closePref,
    parallaxEnabled: stored.parallaxEnabled !== false,
    wallpaperMotionOverride: stored.wallpaperMotionOverride === true,
    speedCapMbps,
    installPath: typeof path === "string" ? path : "",
    preferredDrive: typeof stored.preferredDrive === "string" ? stored.preferredDrive : null,
  };
}

export function loadSettings(desktopApp: boolean, storage: PageStorage | null): LauncherSettings {
  const stored = readJson(storage, settingsKey);
  if (!isPlainObject(stored)) {
    return { ...defaultSettings, windowPreset: desktopApp ? "1280" : "fill" };
  }
  return normalizeSettings(stored);
}

/**
 * The settings with one field changed. The value passes the same field rules as a load, so a bad value (a NaN
 * speed cap) can never be stored and then sent to the core.
 */
export function changeSetting<K extends keyof LauncherSettings>(
  current: LauncherSettings,
  name: K,
  value: LauncherSettings[K],
): LauncherSettings {
  return normalizeSettings({ ...current, [name]: value });
}

export function saveSettings(storage: PageStorage | null, settings: LauncherSettings): boolean {
  return writeJson(storage, settingsKey, settings);
}

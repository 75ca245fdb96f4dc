import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { changeSetting, defaultSettings, loadSettings, saveSettings, settingsKey } from "./settings";

function stored(value: unknown): MemoryStorage {
  const storage = new MemoryStorage();
  storage.items.set(settingsKey, typeof value === "string" ? value : JSON.stringify(value));
  return storage;
}

describe("loadSettings", () => {
  it("starts the desktop app at 1280 only when nothing is stored", () => {
    expect(loadSettings(true, new MemoryStorage()).windowPreset).toBe("1280");
    expect(loadSettings(true, stored("null")).windowPreset).toBe("1280");
    expect(loadSettings(true, stored("{not json")).windowPreset).toBe("1280");
    expect(loadSettings(false, new MemoryStorage())).toEqual(defaultSettings);
    expect(loadSettings(true, stored({})).windowPreset).toBe("fill");
    const refusing = new MemoryStorage();
    refusing.failGet = true;
    expect(loadSettings(true, refusing).windowPreset).toBe("1280");
  });

  it("keeps valid fields and defaults each invalid one on its own", () => {
    const s = loadSettings(
      true,
      stored({ language: "en", windowPreset: "1440", closePref: "tray", parallaxEnabled: "no", speedCapMbps: -5, extra: 1 }),
    );
    expect(s).toEqual({ ...defaultSettings, language: "en", windowPreset: "1440", closePref: "tray" });
    expect(loadSettings(true, stored({ speedCapMbps: "8", wallpaperMotionOverride: "true" })).speedCapMbps).toBe(0);
    expect(loadSettings(true, stored({ wallpaperMotionOverride: "true" })).wallpaperMotionOverride).toBe(false);
    expect(loadSettings(true, stored({ parallaxEnabled: false, preferredDrive: "/data" }))).toMatchObject({
      parallaxEnabled: false,
      preferredDrive: "/data",
    });
    expect(Object.keys(loadSettings(true, stored({ extra: 1 }))).sort()).toEqual(Object.keys(defaultSettings).sort());
  });

  it("moves an older downloadPath to installPath, but an empty installPath stays empty", () => {
    const storage = stored({ downloadPath: "/games/q" });
    const loaded = loadSettings(true, storage);
    expect(loaded.installPath).toBe("/games/q");
    expect(saveSettings(storage, changeSetting(loaded, "closePref", "exit"))).toBe(true);
    const written = storage.json(settingsKey) as Record<string, unknown>;
    expect(written.installPath).toBe("/games/q");
    expect(written).not.toHaveProperty("downloadPath");
    expect(loadSettings(true, stored({ installPath: "", downloadPath: "/x" })).installPath).toBe("");
    expect(loadSettings(true, stored({ installPath: null, downloadPath: 7 })).installPath).toBe("");
  });

  it("never stores a value that a load would refuse", () => {
    expect(changeSetting(defaultSettings, "speedCapMbps", Number.NaN).speedCapMbps).toBe(0);
    expect(changeSetting(defaultSettings, "speedCapMbps", 40).speedCapMbps).toBe(40);
  });

  it("answers false when storage refuses the write", () => {
    const storage = new MemoryStorage();
    storage.failSet = true;
    expect(saveSettings(storage, defaultSettings)).toBe(false);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BrowserBridge } from "../bridge/browserBridge";
import { seedSnapshot } from "../catalog/seed";
import type { BootstrapSync, CatalogTransport } from "../catalog/sync";
import { createLauncherStore } from "../store/launcherStore";
import { MemoryStorage } from "../testing/memoryStorage";
import { watchHardwareExpiry, watchOnline } from "./LauncherRoot";
import { maxTimerDelayMs, nextExpiryDelay } from "./watchers";

const now = Date.UTC(2026, 3, 18, 12);
const withExpiries = (...expiries: Array<string | undefined>) => {
  const data = structuredClone(seedSnapshot.en);
  expiries.forEach((expiresAt, i) => {
    data.builds[i].hardwareStatus = { origin: "editor", state: "verified", ...(expiresAt ? { expiresAt } : {}) };
  });
  return data;
};
const liveView = (data = withExpiries()) => ({ data, dataSource: "live" as const, seedDate: "" });

function storeWith(getBootstrap: () => Promise<BootstrapSync>) {
  const transport = {} as CatalogTransport;
  const bridge = new BrowserBridge({ transport, storage: new MemoryStorage() });
  bridge.getBootstrap = vi.fn(getBootstrap);
  return { store: createLauncherStore(bridge, ["en-US"]), bridge };
}

describe("nextExpiryDelay", () => {
  it("takes the earliest future time and ignores past, missing and unparseable ones", () => {
    const view = withExpiries(new Date(now - 1000).toISOString(), "soon", undefined, new Date(now + 5000).toISOString(), new Date(now + 9000).toISOString());
    expect(nextExpiryDelay(view, now)).toBe(5001);
    expect(nextExpiryDelay(withExpiries(new Date(now - 1).toISOString()), now)).toBeUndefined();
    expect(nextExpiryDelay(withExpiries(new Date(now + 30 * 86400e3).toISOString()), now)).toBe(maxTimerDelayMs);
  });
});

describe("launcher root watchers", () => {
  beforeEach(() => vi.useFakeTimers({ now }));
  afterEach(() => vi.useRealTimers());

  it("copies an unchanged bootstrap when the clamped timer fires, then re-arms for the rest", () => {
    const { store } = storeWith(async () => ({ ...liveView(), syncResult: { kind: "synced" } }));
    const view = withExpiries(new Date(now + 30 * 86400e3).toISOString());
    store.setState({ bootstrap: view });
    const stop = watchHardwareExpiry(store, () => Date.now());
    vi.advanceTimersByTime(maxTimerDelayMs - 1);
    expect(store.getState().bootstrap).toBe(view);
    vi.advanceTimersByTime(1);
    const copy = store.getState().bootstrap;
    expect(copy).not.toBe(view);
    expect(copy).toEqual(view);
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("arms nothing when no build has a future expiry", () => {
    const { store } = storeWith(async () => ({ ...liveView(), syncResult: { kind: "synced" } }));
    const stop = watchHardwareExpiry(store, () => Date.now());
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });

  it("refreshes once after a running refresh, and only when the result is not live", async () => {
    vi.useRealTimers();
    let release!: (value: BootstrapSync) => void;
    const { store, bridge } = storeWith(() => new Promise((resolve) => (release = resolve)));
    const events = new EventTarget();
    const stop = watchOnline(store, events as unknown as Window);
    const first = store.getState().refreshBootstrap();
    events.dispatchEvent(new Event("online"));
    events.dispatchEvent(new Event("online"));
    expect(bridge.getBootstrap).toHaveBeenCalledTimes(1);
    release({ data: seedSnapshot.en, dataSource: "seed", seedDate: "", syncResult: { kind: "timeout" } });
    await first;
    expect(bridge.getBootstrap).toHaveBeenCalledTimes(2);
    release({ data: { ...seedSnapshot.en, stale: false }, dataSource: "live", seedDate: "", syncResult: { kind: "synced" } });
    await Promise.resolve();
    await Promise.resolve();
    events.dispatchEvent(new Event("online"));
    expect(bridge.getBootstrap).toHaveBeenCalledTimes(2);
    store.setState({ simulateOffline: true, dataSource: "cache" });
    events.dispatchEvent(new Event("online"));
    expect(bridge.getBootstrap).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe("launcher store language", () => {
  it("drops a refresh that a locale change overtook, and a same-locale setting changes nothing", async () => {
    let release!: (value: BootstrapSync) => void;
    const { store, bridge } = storeWith(() => new Promise((resolve) => (release = resolve)));
    expect(store.getState().locale).toBe("en");
    const old = store.getState().refreshBootstrap();
    const pendingRelease = release;
    store.getState().updateSystemLanguages(["zh-CN"]);
    expect(store.getState().locale).toBe("zh-Hans");
    expect(store.getState().bootstrap).toBe(seedSnapshot.zh);
    pendingRelease({ data: seedSnapshot.en, dataSource: "live", seedDate: "", syncResult: { kind: "synced" } });
    await old;
    expect(store.getState().bootstrap).toBe(seedSnapshot.zh);
    expect(vi.mocked(bridge.getBootstrap).mock.calls.at(-1)![0]).toEqual({ offline: false, lang: "zh" });
    const calls = vi.mocked(bridge.getBootstrap).mock.calls.length;
    store.getState().setPreference("language", "zh-Hans");
    expect(vi.mocked(bridge.getBootstrap).mock.calls.length).toBe(calls);
  });
});

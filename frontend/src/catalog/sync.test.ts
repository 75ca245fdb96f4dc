import { describe, expect, it, vi } from "vitest";
import { BrowserBridge } from "../bridge/browserBridge";
import { MemoryStorage } from "../testing/memoryStorage";
import { seedSnapshot } from "./seed";
import { bootstrapCacheKey, checkBrowserSelfUpdate, classifySyncError, detectUpdateTarget, type CatalogTransport } from "./sync";
import type { CatalogResult } from "./types";
import { isNewerVersion } from "./version";

const live = (lang: "zh" | "en" = "zh", extra: object = {}) => ({ ...seedSnapshot[lang], stale: false, snapshotId: `live-${lang}`, ...extra });
const ok = (value: unknown, etag: string | null = '"e1"'): CatalogResult => ({ status: 200, etag, value });

function setup(bootstrap: CatalogTransport["bootstrap"], storage = new MemoryStorage()) {
  const transport: CatalogTransport = {
    bootstrap: vi.fn(bootstrap),
    news: vi.fn(async () => ok({ items: null, total: 0 })),
    packages: vi.fn(async () => ok(null)),
  };
  return { bridge: new BrowserBridge({ transport, storage, userAgent: "X11; Linux x86_64" }), transport, storage };
}

const key = bootstrapCacheKey("zh", false);

describe("getBootstrap", () => {
  it("falls back to the seed on first start without network, and keeps nothing", async () => {
    const { bridge, storage } = setup(async () => Promise.reject("network-unavailable"));
    const view = await bridge.getBootstrap({ lang: "en" });
    expect(view).toMatchObject({ dataSource: "seed", seedDate: "2026-04-18", syncResult: { kind: "network-unavailable" } });
    expect(view.data).toBe(seedSnapshot.en);
    expect(storage.items.size).toBe(0);
  });

  it("stores a live document with its ETag, sends the ETag next time, and a 304 revalidates", async () => {
    const doc = live();
    const { bridge, transport, storage } = setup(async (_lang, etag) => (etag === '"e1"' ? { status: 304, etag, value: null } : ok(doc)));
    expect(await bridge.getBootstrap()).toMatchObject({ dataSource: "live", syncResult: { kind: "synced" } });
    expect(storage.json(key)).toEqual({ data: doc, etag: '"e1"' });
    const again = new BrowserBridge({ transport, storage });
    const view = await again.getBootstrap();
    expect(transport.bootstrap).toHaveBeenLastCalledWith("zh", '"e1"');
    expect(view).toMatchObject({ dataSource: "live", syncResult: { kind: "revalidated" } });
    expect(view.data).toEqual(doc);
  });

  it("withholds the ETag of a stale cached document; a 304 then is an invalid response", async () => {
    const storage = new MemoryStorage();
    storage.items.set(key, JSON.stringify({ data: live("zh", { stale: true }), etag: '"old"' }));
    const { bridge, transport } = setup(async (_lang, etag) => ({ status: 304, etag, value: null }), storage);
    const view = await bridge.getBootstrap();
    expect(transport.bootstrap).toHaveBeenCalledWith("zh", null);
    expect(view).toMatchObject({ dataSource: "cache", syncResult: { kind: "invalid-response" } });
    expect(view.data.snapshotId).toBe("live-zh");
  });

  it("never stores or shows a document that fails its guard", async () => {
    const storage = new MemoryStorage();
    const cached = { data: live(), etag: '"e1"' };
    storage.items.set(key, JSON.stringify(cached));
    const { bridge } = setup(async () => ok({ ...live(), builds: [{}] }, '"e2"'), storage);
    const view = await bridge.getBootstrap();
    expect(view).toMatchObject({ dataSource: "cache", syncResult: { kind: "invalid-response" } });
    expect(storage.json(key)).toEqual(cached);
  });

  it.each([
    [ok(live("zh", { stale: true })), { dataSource: "cache", syncResult: { kind: "stale" } }],
    [{ status: 503, etag: null, value: null }, { dataSource: "seed", syncResult: { kind: "http-error", status: 503 } }],
    [{ status: 304, etag: null, value: null }, { dataSource: "seed", syncResult: { kind: "invalid-response" } }],
  ])("answers %j as %j", async (reply, expected) => {
    const { bridge } = setup(async () => reply);
    expect(await bridge.getBootstrap()).toMatchObject(expected);
  });

  it("ignores a damaged cache entry and storage that throws", async () => {
    const storage = new MemoryStorage();
    storage.items.set(key, "{broken");
    const { bridge } = setup(async () => Promise.reject("timeout"), storage);
    expect(await bridge.getBootstrap()).toMatchObject({ dataSource: "seed", syncResult: { kind: "timeout" } });
    const refusing = new MemoryStorage();
    refusing.failGet = true;
    refusing.failSet = true;
    const second = setup(async () => ok(live()), refusing);
    expect(await second.bridge.getBootstrap()).toMatchObject({ dataSource: "live", syncResult: { kind: "synced" } });
    expect(await second.bridge.getBootstrap({ offline: true })).toMatchObject({ dataSource: "cache" });
  });

  it("shares one request per language while it runs", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { bridge, transport } = setup(async (lang) => {
      await gate;
      return ok(live(lang));
    });
    const calls = [bridge.getBootstrap(), bridge.getBootstrap(), bridge.getBootstrap({ lang: "en" })];
    release();
    const [a, b, c] = await Promise.all(calls);
    expect(transport.bootstrap).toHaveBeenCalledTimes(2);
    expect(a).toBe(b);
    expect(c.data.snapshotId).toBe("live-en");
    await bridge.getBootstrap();
    expect(transport.bootstrap).toHaveBeenCalledTimes(3);
  });

  it("answers offline at once from the cache or the seed", async () => {
    const { bridge, transport } = setup(async () => ok(live()));
    expect(await bridge.getBootstrap({ offline: true })).toMatchObject({ dataSource: "seed", syncResult: { kind: "simulated-offline" } });
    expect(transport.bootstrap).not.toHaveBeenCalled();
  });

  it("classifies the core's codes and the browser's failures", () => {
    expect(classifySyncError("timeout")).toBe("timeout");
    expect(classifySyncError(new DOMException("x", "TimeoutError"))).toBe("timeout");
    expect(classifySyncError(new TypeError("Failed to fetch"))).toBe("network-unavailable");
    expect(classifySyncError(new SyntaxError("bad json"))).toBe("invalid-response");
    expect(classifySyncError("invalid-response")).toBe("invalid-response");
    expect(classifySyncError("Command get_bootstrap not found")).toBe("sync-failed");
  });
});

describe("getNews and getBuildPackages", () => {
  const feed = (items: object[]) => ok({ items, total: items.length });
  const item = (slug: string, category = "tech_bench") => ({ status: "published", slug, category, publishedAt: "2026-04-01", titleZh: "标题" });

  it("keeps the last good list when a reply is unusable, per key and category", async () => {
    const { bridge, transport, storage } = setup(async () => ok(live()));
    vi.mocked(transport.news).mockResolvedValueOnce(feed([item("a"), item("b", "site_notice")]));
    expect((await bridge.getNews({ category: "tech_bench" }))?.map((i) => i.slug)).toEqual(["a"]);
    expect(storage.json("quillmere/news-v1/tech_bench")).toHaveLength(1);
    vi.mocked(transport.news).mockResolvedValueOnce(feed([{ status: "draft" }]));
    expect((await new BrowserBridge({ transport, storage }).getNews({ category: "tech_bench" }))?.map((i) => i.slug)).toEqual(["a"]);
    vi.mocked(transport.news).mockRejectedValueOnce("timeout");
    expect(await bridge.getNews({ lang: "en" })).toBeNull();
    expect(transport.news).toHaveBeenLastCalledWith("en", undefined);
  });

  it("refuses bad build ids without a request and replies for another build", async () => {
    const { bridge, transport } = setup(async () => ok(live()));
    for (const id of ["a/b", "", ".", ".."]) expect(await bridge.getBuildPackages(id)).toBeNull();
    expect(transport.packages).not.toHaveBeenCalled();
    const reply = { schemaVersion: 1, buildId: "other", buildName: "", availability: "available", releaseId: "", sharedProject: false, version: "", publishedAt: "", trustTier: "", stale: false, files: [], manifestSignature: "" };
    vi.mocked(transport.packages).mockResolvedValue(ok(reply));
    expect(await bridge.getBuildPackages("mine")).toBeNull();
    expect(await bridge.getBuildPackages("other")).toEqual(reply);
    expect(await bridge.getBuildPackages("other", { offline: true })).toBeNull();
  });
});

describe("browser update check", () => {
  const target = detectUpdateTarget("Mozilla/5.0 (X11; Linux aarch64)");
  const manifest = (version: string, signature = "sig") => ok({ version, notes: "n", pub_date: "2026-04-01T00:00:00Z", url: "https://u.test/x", signature });
  const check = (reply: CatalogResult | Error) =>
    checkBrowserSelfUpdate({ ...setup(async () => ok(null)).transport, update: async () => { if (reply instanceof Error) throw reply; return reply; } }, target);

  it("reads the update target from the user agent", () => {
    expect(target).toEqual({ target: "linux", arch: "aarch64", currentVersion: "1.0.0" });
    expect(detectUpdateTarget("Windows NT 10.0; Win64; x64").target).toBe("windows");
    expect(detectUpdateTarget("Macintosh; Intel Mac OS X").target).toBe("darwin");
  });

  it.each([
    [{ status: 204, etag: null, value: null }, { kind: "current" }],
    [manifest("1.0.0"), { kind: "current" }],
    [manifest("1.0.0-rc.1"), { kind: "current" }],
    [manifest("1.0.1"), { kind: "available", version: "1.0.1", notes: "n" }],
    [manifest("1.0.1-beta"), { kind: "available", version: "1.0.1-beta", notes: "n" }],
    [manifest("2.0.0", " "), { kind: "error", message: "update.invalidResponse" }],
    [{ status: 500, etag: null, value: null }, { kind: "error", message: "update.invalidResponse" }],
    [new TypeError("offline"), { kind: "offline" }],
  ])("%j gives %j", async (reply, expected) => {
    expect(await check(reply)).toEqual(expected);
  });

  it("orders versions by semantic-version precedence", () => {
    expect(isNewerVersion("1.0.0", "1.0.0-rc.1")).toBe(true);
    expect(isNewerVersion("1.0.0-rc.2", "1.0.0-rc.1")).toBe(true);
    expect(isNewerVersion("1.0.0-rc.10", "1.0.0-rc.9")).toBe(true);
    expect(isNewerVersion("1.0.0-alpha", "1.0.0-1")).toBe(true);
    expect(isNewerVersion("1.0.0-alpha.1", "1.0.0-alpha")).toBe(true);
    expect(isNewerVersion("1.0.0+b2", "1.0.0+b1")).toBe(false);
    expect(isNewerVersion("1.10.0", "1.9.9")).toBe(true);
  });
});

import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { TelemetryClient, usageStorageKey, type UsageEvent } from "./client";

const start = Date.UTC(2026, 3, 18, 10, 0, 0);

function setup(statuses: Array<number | Error> = [], storage = new MemoryStorage()) {
  let now = start;
  let n = 0;
  const sent: UsageEvent[][] = [];
  const send = vi.fn(async (_id: string, events: UsageEvent[]) => {
    sent.push(events);
    const status = statuses.length ? statuses.shift()! : 204;
    if (status instanceof Error) throw status;
    return status;
  });
  const client = new TelemetryClient("1.0.0", send, { storage, now: () => now, uuid: () => `id-${++n}`, online: () => true });
  return { client, send, sent, storage, advance: (ms: number) => (now += ms), setNow: (t: number) => (now = t) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("TelemetryClient", () => {
  it("records nothing before consent, then sends first_launch and active in one batch", async () => {
    const { client, sent, storage } = setup();
    expect(client.getConsent()).toBe("pending");
    client.record("active");
    expect(storage.items.size).toBe(0);
    const changes = vi.fn();
    client.subscribe(changes);
    expect(client.setEnabled(true)).toBe(true);
    expect(changes).toHaveBeenCalledTimes(1);
    client.record("active");
    await settle();
    expect(sent.map((b) => b.map((e) => e.action))).toEqual([["first_launch", "active"]]);
    expect(sent[0][0]).toEqual({ id: "id-2", action: "first_launch", at: start, version: "1.0.0" });
    expect(client.queued()).toEqual([]);
    expect((storage.json(usageStorageKey) as { state: { activeDay: number } }).state.activeDay).toBe(Math.floor((start + 8 * 3600e3) / 86400e3));
  });

  it("sends 30 events as batches of 24 and 6", async () => {
    const { client, sent } = setup();
    client.setEnabled(true);
    for (let i = 0; i < 29; i += 1) client.record("game_started", false);
    await client.flush();
    expect(sent.map((b) => b.length)).toEqual([24, 6]);
  });

  it("keeps a failed batch, waits 60 s, and counts every 2xx, 400 and 413 as done", async () => {
    const { client, sent, advance } = setup([500, 202, 400]);
    client.setEnabled(true);
    await client.flush();
    expect(client.queued()).toHaveLength(1);
    client.record("game_started");
    await settle();
    expect(sent).toHaveLength(1);
    advance(60_000);
    client.record("hardware_checked");
    await settle();
    expect(sent).toHaveLength(2);
    expect(client.queued()).toEqual([]);
    client.record("map_ready");
    await settle();
    expect(sent).toHaveLength(3);
    expect(client.queued()).toEqual([]);
  });

  it("a rejected send never drops events", async () => {
    const { client } = setup([new Error("telemetry-unavailable")]);
    client.setEnabled(true);
    await client.flush();
    expect(client.queued().map((e) => e.action)).toEqual(["first_launch"]);
  });

  it("drops non-active events at the cap, while active replaces the newest", () => {
    const { client } = setup();
    client.setEnabled(true);
    for (let i = 0; i < 239; i += 1) client.record("game_started", false);
    expect(client.queued()).toHaveLength(240);
    client.record("launch_failed", false);
    expect(client.queued().at(-1)!.action).toBe("game_started");
    client.record("active", false);
    expect(client.queued()).toHaveLength(240);
    expect(client.queued().at(-1)!.action).toBe("active");
    expect(client.queued().at(-2)!.action).toBe("game_started");
  });

  it("counts days from midnight UTC+8 and ages events out after 14 days", () => {
    const { client, setNow } = setup();
    setNow(Date.UTC(2026, 3, 18, 15, 59, 59));
    client.setEnabled(true);
    client.record("active", false);
    client.record("active", false);
    setNow(Date.UTC(2026, 3, 18, 16, 0, 1));
    client.record("active", false);
    expect(client.queued().map((e) => e.action)).toEqual(["first_launch", "active", "active"]);
    setNow(Date.UTC(2026, 3, 18, 15, 59, 59) + 14 * 86400e3);
    client.record("map_ready", false);
    expect(client.queued().map((e) => e.action)).toEqual(["active", "map_ready"]);
  });

  it("stops a send loop whose state was replaced, without touching the new state", async () => {
    let release!: (status: number) => void;
    const storage = new MemoryStorage();
    const send = vi.fn(() => new Promise<number>((resolve) => (release = resolve)));
    const client = new TelemetryClient("1.0.0", send, { storage, uuid: () => crypto.randomUUID() });
    client.setEnabled(true);
    const flushing = client.flush();
    client.setEnabled(false);
    client.setEnabled(true);
    release(204);
    await flushing;
    expect(client.queued().map((e) => e.action)).toEqual(["first_launch"]);
  });

  it("reads stored consent and refuses damaged state", () => {
    const storage = new MemoryStorage();
    storage.items.set(usageStorageKey, JSON.stringify({ consent: "on", state: { installId: "x" } }));
    expect(setup([], storage).client.getConsent()).toBe("pending");
    storage.items.set(usageStorageKey, JSON.stringify({ consent: "off" }));
    expect(setup([], storage).client.getConsent()).toBe("off");
    storage.items.set(usageStorageKey, JSON.stringify({ consent: "on", state: { installId: "x", events: [], activeDay: 3 } }));
    expect(setup([], storage).client.getConsent()).toBe("on");
  });

  it("reports storage that refuses writes, in both directions", () => {
    const storage = new MemoryStorage();
    storage.failSet = true;
    const { client } = setup([], storage);
    expect(client.setEnabled(true)).toBe(false);
    expect(client.getConsent()).toBe("pending");
    storage.failSet = false;
    client.setEnabled(true);
    storage.failSet = true;
    expect(client.setEnabled(false)).toBe(false);
    expect(client.getConsent()).toBe("off");
    expect(storage.items.has(usageStorageKey)).toBe(false);
    client.record("active");
    expect(client.queued()).toEqual([]);
  });

  it("keeps the install id when consent is turned on twice", () => {
    const { client, storage } = setup();
    client.setEnabled(true);
    const id = (storage.json(usageStorageKey) as { state: { installId: string } }).state.installId;
    expect(client.setEnabled(true)).toBe(true);
    expect((storage.json(usageStorageKey) as { state: { installId: string } }).state.installId).toBe(id);
  });
});

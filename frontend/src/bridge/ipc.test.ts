import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { invokeCommand, invokeRaw, isDesktopShell, listenEvent, ProgressChannel } from "./ipc";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("invokeCommand", () => {
  it("sends an empty object when given no arguments and resolves with the result", async () => {
    shell.handle("get_preferred_languages", () => ["en-US"]);
    await expect(invokeCommand("get_preferred_languages")).resolves.toEqual(["en-US"]);
    expect(shell.requests.at(-1)).toMatchObject({ cmd: "get_preferred_languages", args: {} });
    expect(shell.requests.at(-1)!.id).toBeGreaterThan(0);
  });

  it("rejects with the error value unchanged, including the not-found text", async () => {
    shell.handle("managed_build_state", () => {
      throw "busy";
    });
    await expect(invokeCommand("managed_build_state", { buildId: "a" })).rejects.toBe("busy");
    await expect(invokeRaw("create_managed_demo_game")).rejects.toBe(
      "Command create_managed_demo_game not found",
    );
  });

  it("gives every request its own id, so overlapping replies reach their own callers", async () => {
    shell.handle("slow", (args) => shell.later(() => args, 5));
    shell.handle("fast", (args) => args);
    const [a, b] = await Promise.all([invokeRaw("slow", { n: 1 }), invokeRaw("fast", { n: 2 })]);
    expect(a).toEqual({ n: 1 });
    expect(b).toEqual({ n: 2 });
    const ids = shell.requests.map((r) => r.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("is unavailable outside the shell", async () => {
    shell.uninstall();
    expect(isDesktopShell()).toBe(false);
    await expect(invokeCommand("get_news")).rejects.toBeInstanceOf(Error);
  });
});

describe("ProgressChannel", () => {
  it("passes itself as its reference text and hands messages over in number order", async () => {
    const seen: unknown[] = [];
    const channel = new ProgressChannel<number>((m) => seen.push(m));
    shell.handle("managed_install", (args, reply) => {
      expect(args.onProgress).toBe(`__CHANNEL__:${channel.id}`);
      reply.channel(channel.id, 2, 30);
      reply.channel(channel.id, 0, 10);
      expect(seen).toEqual([10]);
      reply.channel(channel.id, 1, 20);
      reply.end(channel.id, 3);
      return "done";
    });
    await expect(invokeRaw("managed_install", { onProgress: channel })).resolves.toBe("done");
    expect(seen).toEqual([10, 20, 30]);
    expect(channel.open).toBe(false);
  });

  it("stays registered when the closing notice outruns the last message", () => {
    const seen: unknown[] = [];
    const channel = new ProgressChannel<string>((m) => seen.push(m));
    shell.emitRaw({ id: 1, channel: channel.id, index: 0, message: "a" });
    shell.emitRaw({ id: 1, channel: channel.id, index: 2, end: true });
    expect(channel.open).toBe(true);
    shell.emitRaw({ id: 1, channel: channel.id, index: 1, message: "b" });
    expect(seen).toEqual(["a", "b"]);
    expect(channel.open).toBe(false);
    shell.emitRaw({ id: 1, channel: channel.id, index: 2, message: "late" });
    expect(seen).toEqual(["a", "b"]);
  });

  it("ignores repeated numbers and re-raises handler errors without stopping delivery", () => {
    vi.useFakeTimers();
    try {
      const seen: unknown[] = [];
      const channel = new ProgressChannel<number>((m) => {
        seen.push(m);
        if (m === 1) throw new Error("handler failed");
      });
      shell.emitRaw({ id: 1, channel: channel.id, index: 0, message: 1 });
      shell.emitRaw({ id: 1, channel: channel.id, index: 0, message: 99 });
      shell.emitRaw({ id: 1, channel: channel.id, index: 1, message: 2 });
      expect(seen).toEqual([1, 2]);
      expect(() => vi.runAllTimers()).toThrow("handler failed");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("listenEvent", () => {
  it("delivers event records and unsubscribes locally before telling the shell", async () => {
    const records: unknown[] = [];
    const off = await listenEvent("launcher://close-requested", (r) => records.push(r));
    expect(shell.requests.at(-1)).toMatchObject({
      cmd: "plugin:event|listen",
      args: { event: "launcher://close-requested" },
    });
    shell.emitEvent("launcher://close-requested", null);
    shell.emitEvent("launcher://tray-restored", null);
    expect(records).toEqual([{ event: "launcher://close-requested", payload: null }]);
    const unlisten = off();
    shell.emitEvent("launcher://close-requested", null);
    expect(records).toHaveLength(1);
    await unlisten;
    expect(shell.requests.at(-1)).toMatchObject({ cmd: "plugin:event|unlisten" });
  });
});

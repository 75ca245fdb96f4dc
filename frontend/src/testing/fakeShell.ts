// A fake of the shell's script interface for unit tests. It speaks the page ↔ core form of docs/ipc.md exactly:
// requests {id, cmd, args}, replies {id, ok} / {id, err}, numbered channel messages and closing notices, events.
import type { IpcMessage, IpcRequest, QuillmereIpc } from "../bridge/ipc";

export interface Reply {
  channel(channel: number, index: number, message: unknown): void;
  end(channel: number, count: number): void;
}

export type Handler = (args: Record<string, unknown>, reply: Reply) => unknown;

export interface FakeShell {
  readonly ipc: QuillmereIpc;
  readonly requests: IpcRequest[];
  handle(cmd: string, handler: Handler): void;
  emitEvent(event: string, payload: unknown): void;
  emitRaw(message: IpcMessage): void;
  later<T>(produce: () => T, ms: number): Promise<T>;
  /** Resolves once every request posted so far has been answered. */
  settle(): Promise<void>;
  uninstall(): void;
}

export function installFakeShell(platform = "Linux"): FakeShell {
  const g = globalThis as unknown as { window?: Record<string, unknown> };
  const hadWindow = g.window !== undefined;
  if (!hadWindow) g.window = globalThis as unknown as Record<string, unknown>;
  const win = g.window as { __QUILLMERE_IPC__?: QuillmereIpc };
  const handlers = new Map<string, Handler>();
  const requests: IpcRequest[] = [];
  const inFlight = new Set<Promise<void>>();
  let nextEventId = 1;

  const send = (message: IpcMessage) => ipc.receive?.(message);
  const reply: Reply = {
    channel: (channel, index, message) => send({ id: 0, channel, index, message }),
    end: (channel, count) => send({ id: 0, channel, index: count, end: true }),
  };

  handlers.set("plugin:event|listen", () => nextEventId++);
  handlers.set("plugin:event|unlisten", () => null);

  const ipc: QuillmereIpc = {
    platform,
    post(message: IpcRequest) {
      if (!Number.isSafeInteger(message.id) || message.id <= 0) throw new Error("request id must be positive");
      if (typeof message.cmd !== "string") throw new Error("request needs a command name");
      if (typeof message.args !== "object" || message.args === null) throw new Error("args must be an object");
      requests.push(structuredClone(message));
      const handler = handlers.get(message.cmd);
      const run = (async () => {
        await Promise.resolve();
        if (!handler) {
          send({ id: message.id, err: `Command ${message.cmd} not found` });
          return;
        }
        try {
          const result = await handler(message.args as Record<string, unknown>, reply);
          send({ id: message.id, ok: result === undefined ? null : result });
        } catch (error) {
          send({ id: message.id, err: error instanceof Error ? error.message : error });
        }
      })();
      inFlight.add(run);
      void run.finally(() => inFlight.delete(run));
    },
  };
  win.__QUILLMERE_IPC__ = ipc;

  return {
    ipc,
    requests,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emitEvent: (event, payload) => send({ event, payload }),
    emitRaw: send,
    later: (produce, ms) => new Promise((resolve) => setTimeout(() => resolve(produce()), ms)),
    async settle() {
      while (inFlight.size > 0) await Promise.all([...inFlight]);
    },
    uninstall() {
      delete win.__QUILLMERE_IPC__;
      if (!hadWindow) delete g.window;
    },
  };
}

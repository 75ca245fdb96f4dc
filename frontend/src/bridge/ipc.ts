// The page's side of the message form between page and core (docs/ipc.md). The shell injects
// `window.__QUILLMERE_IPC__` into the top frame; the fake shell of the end-to-end tests speaks the same form.
import type { CommandArgs, CommandName } from "../generated/commands";


import type { JsonValue } from "../generated/commands";

export type { JsonValue };

export interface IpcRequest {
  id: number;
  cmd: string;
  args: unknown;
}

export type IpcMessage =
  | { id: number; ok: unknown }
  | { id: number; err: unknown }
  | { id: number; channel: number; index: number; message: unknown }
  | { id: number; channel: number; index: number; end: true }
  | { event: string; payload: unknown };

export interface QuillmereIpc {
  /** "Linux" or "Windows", known before the first message. */
  readonly platform: string;
  post(message: IpcRequest): void;
  receive?: (message: IpcMessage) => void;
}

declare global {
  interface Window {
    __QUILLMERE_IPC__?: QuillmereIpc;
  }
}

export const channelPrefix = "__CHANNEL__:";

function shellInterface(): QuillmereIpc | undefined {
  if (typeof window === "undefined") return undefined;
  const ipc = window.__QUILLMERE_IPC__;
  return ipc && typeof ipc.post === "function" ? ipc : undefined;
}

/** True inside the desktop shell: its script interface is on the page's window object. */
export function isDesktopShell(): boolean {
  return shellInterface() !== undefined;
}

/** The platform the shell reports, or "" outside it. */
export function shellPlatform(): string {
  const platform = shellInterface()?.platform;
  return typeof platform === "string" ? platform : "";
}

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface EventRecord<T = unknown> {
  event: string;
  id?: number;
  payload: T;
}

type EventHandler = (record: EventRecord) => void;

// One router per page: request ids and channel numbers are unique per page load.
const pending = new Map<number, Pending>();
const channels = new Map<number, ProgressChannel<unknown>>();
const eventHandlers = new Map<string, Set<EventHandler>>();
let nextRequestId = 1;
let nextChannelId = 1;
let attached: QuillmereIpc | undefined;

function attach(): QuillmereIpc {
  const ipc = shellInterface();
  if (!ipc) throw new Error("desktop shell unavailable");
  if (attached !== ipc) {
    attached = ipc;
    ipc.receive = receive;
  }
  return ipc;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function receive(incoming: IpcMessage): void {
  // Read loosely: the shell's messages are checked here rather than trusted to match the type.
  if (!isObject(incoming)) return;
  const message = incoming as Record<string, unknown>;
  if (typeof message.event === "string") {
    const handlers = eventHandlers.get(message.event);
    if (!handlers) return;
    const record: EventRecord = { event: message.event, payload: message.payload };
    for (const handler of [...handlers]) {
      try {
        handler(record);
      } catch (error) {
        rethrowLater(error);
      }
    }
    return;
  }
  if (typeof message.channel === "number") {
    const channel = channels.get(message.channel);
    if (!channel || typeof message.index !== "number") return;
    if (message.end === true) channel.close(message.index as number);
    else channel.deliver(message.index as number, message.message);
    return;
  }
  if (typeof message.id !== "number") return;
  const request = pending.get(message.id);
  if (!request) return;
  pending.delete(message.id);
  if ("err" in message) request.reject(message.err);
  else request.resolve(message.ok);
}

function rethrowLater(error: unknown): void {
  setTimeout(() => {
    throw error;
  }, 0);
}

/** A command of the shell's own plug-ins ("plugin:event|listen" and the like). */
export type ShellCommand = `plugin:${string}`;
type ArgsOf<C> = C extends CommandName ? CommandArgs[C] : Record<string, unknown>;

/**
 * Calls one named core command with one argument object. Resolves with the command's result and rejects with its
 * error value (a string from the core or the shell), unchanged.
 */
export function invokeCommand<T = unknown, C extends CommandName | ShellCommand = CommandName | ShellCommand>(
  name: C,
  ...args: {} extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>]
): Promise<T> {
  return invokeRaw<T>(name, (args[0] ?? {}) as Record<string, unknown>);
}

/**
 * The transport under `invokeCommand`, with any name: for the one command the page asks for that the core does
 * not have, and for the transport's own tests.
 */
export function invokeRaw<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let ipc: QuillmereIpc;
  try {
    ipc = attach();
  } catch (error) {
    return Promise.reject(error);
  }
  const id = nextRequestId++;
  // Channels serialise to their reference text through toJSON; this also drops undefined members.
  const payload = JSON.parse(JSON.stringify(args ?? {})) as unknown;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      ipc.post({ id, cmd: name, args: payload });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

/**
 * A progress channel passed as a command argument. The core numbers its messages; they reach the handler strictly
 * in number order, whatever order they arrive in. The closing notice carries the count of messages sent, and the
 * channel leaves the router only once every one of them has been handed over.
 */
export class ProgressChannel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  private next = 0;
  private readonly held = new Map<number, T>();
  private endIndex: number | undefined;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as ProgressChannel<unknown>);
    if (isDesktopShell()) attach();
  }

  /** Whether the channel still waits for messages from the core. */
  get open(): boolean {
    return channels.get(this.id) === (this as ProgressChannel<unknown>);
  }

  deliver(index: number, message: T): void {
    if (!Number.isSafeInteger(index) || index < this.next || this.held.has(index)) return;
    this.held.set(index, message);
    this.drain();
  }

  close(count: number): void {
    if (!Number.isSafeInteger(count) || count < 0) return;
    this.endIndex = count;
    this.drain();
  }

  private drain(): void {
    while (this.held.has(this.next)) {
      const message = this.held.get(this.next) as T;
      this.held.delete(this.next);
      this.next += 1;
      try {
        this.onmessage(message);
      } catch (error) {
        rethrowLater(error);
      }
    }
    if (this.endIndex !== undefined && this.next >= this.endIndex) {
      this.held.clear();
      channels.delete(this.id);
    }
  }

  toJSON(): string {
    return `${channelPrefix}${this.id}`;
  }
}

/**
 * Subscribes to a core event for any target. Resolves to a function that removes the local handler first and then
 * cancels the subscription with the shell.
 */
export async function listenEvent<T = unknown>(
  name: string,
  handler: (record: EventRecord<T>) => void,
): Promise<() => Promise<void>> {
  attach();
  // A fresh wrapper per call, so the same function subscribed twice is also removed once per unsubscribe.
  const wrapped: EventHandler = (record) => handler(record as EventRecord<T>);
  let handlers = eventHandlers.get(name);
  if (!handlers) {
    handlers = new Set();
    eventHandlers.set(name, handlers);
  }
  handlers.add(wrapped);
  let eventId: unknown;
  try {
    eventId = await invokeCommand("plugin:event|listen", { event: name, target: { kind: "Any" } });
  } catch (error) {
    handlers.delete(wrapped);
    throw error;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    eventHandlers.get(name)?.delete(wrapped);
    await invokeCommand("plugin:event|unlisten", { event: name, eventId });
  };
}

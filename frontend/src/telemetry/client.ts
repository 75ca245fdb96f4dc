// Anonymous usage events, only after consent: a queue in page storage sent in batches through the core.
import { readJson, writeJson, type PageStorage } from "../store/pageStorage";

export const usageStorageKey = "qvz:anonymous-usage:v1";
export const batchSize = 24;
export const queueCap = 240;
export const eventLifetimeMs = 14 * 24 * 60 * 60 * 1000;
export const retryDelayMs = 60_000;
const dayMs = 24 * 60 * 60 * 1000;
const dayOffsetMs = 8 * 60 * 60 * 1000; // days turn at midnight UTC+8

export type Consent = "pending" | "on" | "off";
export type UsageAction =
  | "first_launch"
  | "active"
  | "build_installed"
  | "install_failed"
  | "game_started"
  | "launch_failed"
  | "hardware_checked"
  | "map_ready";

export interface UsageEvent {
  id: string;
  action: UsageAction;
  at: number;
  version: string;
}

export interface UsageState {
  installId: string;
  events: UsageEvent[];
  activeDay?: number;
}

export type Sender = (installId: string, events: UsageEvent[]) => Promise<number>;

export interface TelemetryDeps {
  storage?: PageStorage | null;
  now?: () => number;
  uuid?: () => string;
  online?: () => boolean;
}

/** 2xx means delivered; 400 and 413 mean refused for good. Everything else is tried again later. */
function batchDone(status: number): boolean {
  return (status >= 200 && status <= 299) || status === 400 || status === 413;
}

export class TelemetryClient {
  readonly version: string;
  private readonly send: Sender;
  private readonly storage: PageStorage | null;
  private readonly now: () => number;
  private readonly uuid: () => string;
  private readonly online: () => boolean;
  private consent: Consent = "pending";
  private state: UsageState | undefined;
  private retryAt = 0;
  private sending = false;
  private readonly listeners = new Set<() => void>();

  constructor(version: string, send: Sender, deps: TelemetryDeps = {}) {
    this.version = version;
    this.send = send;
    this.storage = deps.storage === undefined ? null : deps.storage;
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.online = deps.online ?? (() => (typeof navigator === "undefined" ? true : navigator.onLine));
    const stored = readJson(this.storage, usageStorageKey) as { consent?: unknown; state?: unknown } | undefined;
    if (stored && typeof stored === "object") {
      if (stored.consent === "off") this.consent = "off";
      else if (stored.consent === "on") {
        const state = stored.state as Partial<UsageState> | undefined;
        if (state && typeof state.installId === "string" && Array.isArray(state.events)) {
          this.consent = "on";
          this.state = state as UsageState;
        }
      }
    }
  }

  getConsent(): Consent {
    return this.consent;
  }

  /** Queued events, oldest first (read-only view for callers that show or test the queue). */
  queued(): readonly UsageEvent[] {
    return this.state?.events ?? [];
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private event(action: UsageAction, at: number): UsageEvent {
    return { id: this.uuid(), action, at, version: this.version };
  }

  private store(): boolean {
    return writeJson(this.storage, usageStorageKey, this.state ? { consent: this.consent, state: this.state } : { consent: this.consent });
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** Answers whether the choice was stored. */
  setEnabled(on: boolean): boolean {
    if (on && this.consent === "on") return true;
    const consent: Consent = on ? "on" : "off";
    const state: UsageState | undefined = on
      ? { installId: this.uuid(), events: [this.event("first_launch", this.now())] }
      : undefined;
    const stored = writeJson(this.storage, usageStorageKey, state ? { consent, state } : { consent });
    if (!stored && on) return false;
    if (!stored) {
      try {
        this.storage?.removeItem(usageStorageKey);
      } catch {
        // The stored "on" may survive a reload; the caller already tells the user the choice was not saved.
      }
    }
    this.consent = consent;
    this.state = state;
    this.retryAt = 0;
    this.changed();
    return stored;
  }

  record(action: UsageAction, online: boolean = this.online()): void {
    const state = this.state;
    if (!state) return;
    const now = this.now();
    const day = Math.floor((now + dayOffsetMs) / dayMs);
    if (!(action === "active" && state.activeDay === day)) {
      state.events = state.events.filter((event) => now - event.at < eventLifetimeMs);
      if (state.events.length < queueCap || action === "active") {
        if (state.events.length >= queueCap) state.events.pop();
        if (action === "active") state.activeDay = day;
        state.events.push(this.event(action, now));
        this.store();
      }
    }
    if (online) void this.flush();
  }

  async flush(): Promise<void> {
    const state = this.state;
    if (!state || this.sending || this.now() < this.retryAt) return;
    this.sending = true;
    try {
      while (this.state === state && state.events.length > 0) {
        const batch = state.events.slice(0, batchSize);
        let status: number;
        try {
          status = await this.send(state.installId, batch);
        } catch {
          status = -1;
        }
        if (this.state !== state) return;
        if (!batchDone(status)) {
          this.retryAt = this.now() + retryDelayMs;
          return;
        }
        const sent = new Set(batch);
        state.events = state.events.filter((event) => !sent.has(event));
        this.store();
      }
    } finally {
      this.sending = false;
    }
  }
}

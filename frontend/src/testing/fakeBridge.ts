// A scripted bridge for store tests: every member is a mock, and `defer` makes a member answer only when the test
// says so, so late replies can be delivered in any order.
import { vi } from "vitest";
import type { Bridge } from "../bridge/createBridge";
import { seedSnapshot } from "../catalog/seed";
import type { BootstrapSync } from "../catalog/sync";
import type { BootstrapResponse } from "../catalog/types";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const live = (data: BootstrapResponse = { ...seedSnapshot.en, stale: false }): BootstrapSync => ({
  data,
  dataSource: "live",
  seedDate: data.sourceDate.slice(0, 10),
  syncResult: { kind: "synced" },
});

export function fakeBridge(options: { native?: boolean; managed?: boolean } = {}) {
  const native = options.native ?? true;
  const telemetry = { record: vi.fn() };
  const managed = {
    state: vi.fn(async (_buildId: string): Promise<unknown> => ({ current: null, running: false })),
    action: vi.fn(async (_buildId: string, _action: string): Promise<unknown> => ({ current: { version: "1.0.0" }, running: false })),
    install: vi.fn(async (_request: unknown, _progress: (m: unknown) => void, _jobId: string): Promise<unknown> => ({})),
    interruptDownload: vi.fn(async (_jobId: string, _action: string): Promise<void> => {}),
    discardDownload: vi.fn(async (_request: unknown): Promise<void> => {}),
    manualReleases: vi.fn(async (): Promise<unknown[]> => []),
    downloadFile: vi.fn(async (_request: unknown, _progress: (m: unknown) => void, _jobId: string): Promise<string> => "/downloads/file.zip"),
    discardFile: vi.fn(async (_request: unknown): Promise<void> => {}),
  };
  const bridge = {
    native,
    getBootstrap: vi.fn(async (_options?: unknown): Promise<BootstrapSync> => live()),
    getNews: vi.fn(async (_options?: unknown): Promise<unknown> => []),
    getBuildPackages: vi.fn(async (_buildId: string): Promise<unknown> => null),
    probeHardware: vi.fn(async (): Promise<unknown> => ({ os: "windows-x64" })),
    checkSelfUpdate: vi.fn(async (_options?: unknown): Promise<unknown> => ({ kind: "current" })),
    setWindowPreset: vi.fn(async (_preset: string): Promise<void> => {}),
    minimize: vi.fn(async (): Promise<void> => {}),
    hideToTray: vi.fn(async (): Promise<void> => {}),
    exit: vi.fn(async (): Promise<void> => {}),
    restore: vi.fn(async (): Promise<void> => {}),
    ...(native
      ? {
          telemetry,
          installSelfUpdate: vi.fn(async (_version: string, _progress: (m: unknown) => void): Promise<void> => {}),
          ...(options.managed === false ? {} : { managed }),
        }
      : {}),
  };
  return { bridge: bridge as unknown as Bridge, mock: bridge, managed, telemetry };
}

/** Lets every promise callback that is already due run. */
export const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
};

// The transfer queue of the launcher store: managed installs and manual release downloads, at most two at once,
// one per build, with pause, resume, cancel and the clean-up of a failed job's staged files. Its state is the
// store's `transferJobs`; its actions are members of the store.
import type { TransferProgress } from "../bridge/nativeBridge";
import type { JsonValue } from "../generated/commands";
import { isRecord, type ManagedBuildState } from "../domain/types";
import { messageKeyForError } from "../i18n/errors";
import type { UsageAction } from "../telemetry/client";
import type { SetState } from "./container";
import type { LauncherState } from "./launcherStore";
import { manualReleaseFor } from "./selectors";

export const maxActiveTransfers = 2;

export type TransferPhase =
  | "queued"
  | "preparing"
  | "downloading"
  | "resuming"
  | "verifying"
  | "completed"
  | "paused"
  | "cancelled"
  | "failed";

const phases: ReadonlySet<string> = new Set<TransferPhase>([
  "queued",
  "preparing",
  "downloading",
  "resuming",
  "verifying",
  "completed",
  "paused",
  "cancelled",
  "failed",
]);

export type InstallOperation = "install" | "update" | "switch-version";

export interface TransferJob {
  jobId: string;
  seq: number;
  phase: TransferPhase;
  receivedBytes: number;
  totalBytes: number;
  managed?: { buildId: string; name: string; operation: InstallOperation | "manual"; fileDigest?: string; tag?: string };
  controlsReady?: boolean;
  pendingAction?: "pause" | "cancel";
  error?: string;
  downloadHelp?: boolean;
  cleanupState?: "available" | "cleaning" | "cleaned";
  cleanupError?: string;
  savedPath?: string;
  preview?: true;
  speedMbps?: number;
}

export interface InstallRequest {
  buildId: string;
  [member: string]: JsonValue;
}

export interface ManualDownloadRequest {
  buildId: string;
  projectId: string;
  tag: string;
  name: string;
  digest: string;
  bytes: number;
  [member: string]: JsonValue;
}

export interface TransferActions {
  installManagedBuild(request: InstallRequest, fileName: string, totalBytes: number, operation: InstallOperation): Promise<ManagedBuildState>;
  downloadFile(request: ManualDownloadRequest): Promise<string>;
  manageDownload(jobId: string, action: "pause" | "cancel" | "resume"): Promise<void>;
  cleanFailedDownload(jobId: string): Promise<boolean>;
  receiveTransfer(payload: unknown): void;
  startTransferPreview(): void;
}

interface TransferTask {
  kind: "install" | "manual";
  request: InstallRequest | ManualDownloadRequest;
  resolve(value: unknown): void;
  reject(code: string): void;
  started: boolean;
}

export interface QueueContext {
  get: () => LauncherState;
  set: SetState<LauncherState>;
  nextId: () => number;
  notify: (key: string) => void;
  record: (action: UsageAction) => void;
  storeSnapshot: (buildId: string, snapshot: ManagedBuildState) => void;
}

const activePhases: ReadonlySet<string> = new Set(["queued", "preparing", "downloading", "resuming", "verifying"]);
const controllablePhases: ReadonlySet<string> = new Set(["preparing", "downloading", "resuming"]);
const helpCodes: ReadonlySet<string> = new Set(["download", "download-interrupted", "asset-unavailable", "size-mismatch", "digest-mismatch"]);

export const previewBytes = 16 * 1024 * 1024;
export const previewTickMs = 430;
const previewTopMbps = 42;
// A transfer's speed is measured over this much of its latest progress, once it spans at least the second figure.
const speedWindowMs = 3000;
const speedMinSpanMs = 400;

export function isTransferActive(job: TransferJob | null | undefined): boolean {
  return !!job && activePhases.has(job.phase);
}

export function transferPercent(job: TransferJob): number {
  if (!(job.totalBytes > 0)) return 0;
  const percent = Math.floor((job.receivedBytes / job.totalBytes) * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

const isByteCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

function errorCode(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

/**
 * The job an outside progress event describes, or undefined when the event is not well formed: a job id of the
 * event's own (the queue's and the preview's id forms are the page's), a known phase, whole non-negative
 * sequence numbers and finite non-negative byte counts. Only the members a job has are kept.
 */
function eventJob(payload: unknown): TransferJob | undefined {
  if (!isRecord(payload)) return undefined;
  const { jobId, seq, phase, receivedBytes, totalBytes } = payload;
  if (typeof jobId !== "string" || jobId === "" || jobId.startsWith("managed-") || jobId.startsWith("preview-")) return undefined;
  if (typeof seq !== "number" || !Number.isSafeInteger(seq) || seq < 0) return undefined;
  if (typeof phase !== "string" || !phases.has(phase)) return undefined;
  if (!isByteCount(receivedBytes) || !isByteCount(totalBytes)) return undefined;
  const job: TransferJob = { jobId, seq, phase: phase as TransferPhase, receivedBytes, totalBytes };
  if (isByteCount(payload.speedMbps)) job.speedMbps = payload.speedMbps;
  if (typeof payload.error === "string") job.error = payload.error;
  if (typeof payload.downloadHelp === "boolean") job.downloadHelp = payload.downloadHelp;
  if (typeof payload.savedPath === "string") job.savedPath = payload.savedPath;
  return job;
}

export function createTransferQueue(ctx: QueueContext) {
  const { get, set } = ctx;
  const pending = new Map<string, TransferTask>();
  const cleanups = new Map<string, TransferTask>();
  const running = new Set<string>();
  let previewTimer: ReturnType<typeof setTimeout> | undefined;

  const managed = () => {
    const bridge = get().bridge;
    return "managed" in bridge ? bridge.managed : undefined;
  };
  const jobOf = (jobId: string) => get().transferJobs.find((job) => job.jobId === jobId);

  /** Replaces one job by a changed copy with its `seq` raised; members patched to undefined are removed. */
  const patchJob = (jobId: string, patch: Partial<TransferJob>) =>
    set((state) => {
      const index = state.transferJobs.findIndex((job) => job.jobId === jobId);
      if (index < 0) return state;
      const old = state.transferJobs[index];
      const next: Record<string, unknown> = { ...old, ...patch, seq: old.seq + 1 };
      for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
      const transferJobs = [...state.transferJobs];
      transferJobs[index] = next as unknown as TransferJob;
      return { transferJobs };
    });

  const stopPreview = () => {
    if (previewTimer !== undefined) clearTimeout(previewTimer);
    previewTimer = undefined;
  };

  const held = () => {
    const state = get();
    const update = state.updateStatus.kind;
    return state.exiting || state.exited || state.simulateOffline || update === "downloading" || update === "verifying" || update === "installing";
  };

  const pump = () => {
    if (held()) return;
    const waiting = get().transferJobs.filter(
      (job) => job.phase === "queued" && job.pendingAction === undefined && !running.has(job.jobId) && pending.has(job.jobId),
    );
    for (const job of waiting.slice(0, Math.max(0, maxActiveTransfers - running.size))) {
      const task = pending.get(job.jobId);
      if (!task) continue;
      task.started = true;
      running.add(job.jobId);
      patchJob(job.jobId, { phase: "preparing", controlsReady: false });
      void runTransfer(job.jobId, task);
    }
  };

  const discardStagedFiles = async (task: TransferTask) => {
    if (!task.started) return;
    const group = managed();
    const discard = task.kind === "manual" ? group?.discardFile : group?.discardDownload;
    if (typeof discard === "function") await discard(task.request);
  };

  // The core's records carry byte counts only; the speed is what arrived over the last few seconds of them.
  const samples = new Map<string, { at: number; bytes: number }[]>();
  const measuredSpeed = (jobId: string, receivedBytes: number): number | undefined => {
    const at = performance.now();
    const kept = (samples.get(jobId) ?? []).filter((s) => at - s.at <= speedWindowMs && s.bytes <= receivedBytes);
    kept.push({ at, bytes: receivedBytes });
    samples.set(jobId, kept);
    const first = kept[0];
    if (at - first.at < speedMinSpanMs) return undefined;
    return ((receivedBytes - first.bytes) * 8) / 1_000_000 / ((at - first.at) / 1000);
  };

  const progressHandler = (jobId: string) => (message: TransferProgress) => {
    const job = jobOf(jobId);
    if (!job || !isTransferActive(job) || !running.has(jobId) || !isRecord(message)) return;
    const { phase, receivedBytes, totalBytes } = message;
    if (phase === "verifying") {
      // The transfer is past pausing: the phase counts even when the byte counts are unusable.
      const counts = isByteCount(receivedBytes) && isByteCount(totalBytes) ? { receivedBytes, totalBytes } : {};
      patchJob(jobId, { phase, ...counts, pendingAction: undefined, speedMbps: undefined });
      return;
    }
    if (job.pendingAction !== undefined) return;
    if (phase === "preparing") {
      if (!job.controlsReady) patchJob(jobId, { controlsReady: true });
      return;
    }
    if ((phase === "downloading" || phase === "resuming") && isByteCount(receivedBytes) && isByteCount(totalBytes)) {
      patchJob(jobId, { phase, receivedBytes, totalBytes, controlsReady: true, speedMbps: measuredSpeed(jobId, receivedBytes) });
    }
  };

  const runTransfer = async (jobId: string, task: TransferTask) => {
    const group = managed();
    const onProgress = progressHandler(jobId);
    try {
      if (task.kind === "install") {
        if (!group) throw "unsupported-package";
        const snapshot = (await group.install(task.request, onProgress, jobId)) as ManagedBuildState;
        const state = isRecord(snapshot) ? snapshot : {};
        ctx.storeSnapshot(task.request.buildId, state);
        ctx.record("build_installed");
        complete(jobId);
        task.resolve(state);
      } else {
        if (typeof group?.downloadFile !== "function") throw "unsupported-package";
        const path = await group.downloadFile(task.request, onProgress, jobId);
        complete(jobId, typeof path === "string" ? path : undefined);
        task.resolve(path);
      }
    } catch (error) {
      await failed(jobId, task, errorCode(error));
    } finally {
      running.delete(jobId);
      samples.delete(jobId);
      pump();
    }
  };

  const complete = (jobId: string, savedPath?: string) => {
    const job = jobOf(jobId);
    patchJob(jobId, { phase: "completed", receivedBytes: job?.totalBytes ?? 0, pendingAction: undefined, savedPath, speedMbps: undefined });
    pending.delete(jobId);
  };

  const failed = async (jobId: string, task: TransferTask, firstCode: string) => {
    if (firstCode === "download-paused") {
      // A stopped transfer has no speed: the last one measured would stay on show beside its share.
      patchJob(jobId, { phase: "paused", pendingAction: undefined, speedMbps: undefined });
      return;
    }
    let code = firstCode;
    if (task.kind === "install" && code !== "download-cancelled") ctx.record("install_failed");
    if (code === "download-cancelled") {
      try {
        await discardStagedFiles(task);
      } catch (error) {
        code = errorCode(error);
      }
    }
    const group = managed();
    const discardMember = task.kind === "manual" ? group?.discardFile : group?.discardDownload;
    const offerCleanup = code !== "download-cancelled" && typeof discardMember === "function";
    if (offerCleanup) cleanups.set(jobId, task);
    if (code === "download-cancelled") {
      patchJob(jobId, { phase: "cancelled", receivedBytes: 0, pendingAction: undefined, speedMbps: undefined });
    } else {
      const error =
        task.kind === "manual" && code === "insufficient-space"
          ? "manual.space"
          : (messageKeyForError(code) ??
            (task.kind === "manual" ? "the.package.download.failed.try.again" : "installation.failed.try.again"));
      patchJob(jobId, {
        phase: "failed",
        speedMbps: undefined,
        error,
        pendingAction: undefined,
        downloadHelp: helpCodes.has(code),
        cleanupState: offerCleanup ? "available" : undefined,
      });
    }
    pending.delete(jobId);
    task.reject(code);
  };

  const enqueue = (
    kind: TransferTask["kind"],
    request: InstallRequest | ManualDownloadRequest,
    name: string,
    totalBytes: number,
    operation: InstallOperation | "manual",
  ): Promise<unknown> => {
    if (!managed()) return Promise.reject("unsupported-package");
    const state = get();
    const buildId = request.buildId;
    if (state.exiting || state.exited || [...pending.values()].some((task) => task.request.buildId === buildId)) {
      return Promise.reject("busy");
    }
    const old = state.transferJobs.find((job) => job.managed?.buildId === buildId);
    if (old?.cleanupState === "cleaning") return Promise.reject("busy");
    if (old) cleanups.delete(old.jobId);
    stopPreview();
    const jobId = `managed-${ctx.nextId()}`;
    const info: NonNullable<TransferJob["managed"]> = { buildId, name, operation };
    if (kind === "manual") {
      const manual = request as ManualDownloadRequest;
      info.fileDigest = manual.digest;
      info.tag = manual.tag;
    }
    const job: TransferJob = {
      jobId,
      seq: 0,
      phase: "queued",
      receivedBytes: 0,
      totalBytes: isByteCount(totalBytes) ? totalBytes : 0,
      managed: info,
    };
    return new Promise((resolve, reject) => {
      pending.set(jobId, { kind, request, resolve, reject, started: false });
      set((current) => ({
        transferJobs: [...current.transferJobs.filter((j) => !j.preview && j.managed?.buildId !== buildId), job],
      }));
      pump();
    });
  };

  const actions: TransferActions = {
    installManagedBuild(request, fileName, totalBytes, operation) {
      return enqueue("install", request, fileName, totalBytes, operation) as Promise<ManagedBuildState>;
    },

    downloadFile(request) {
      if (!managed()) return Promise.reject("unsupported-package");
      const state = get();
      const build = state.bootstrap.builds.find((b) => b.buildId === request.buildId);
      const release = manualReleaseFor(state, build);
      const offered =
        release !== undefined &&
        release.tag === request.tag &&
        release.projectId === request.projectId &&
        release.files.some((file) => file.name === request.name && file.digest === request.digest && file.bytes === request.bytes);
      if (!offered) return Promise.reject("changed");
      return enqueue("manual", request, request.name, request.bytes, "manual") as Promise<string>;
    },

    async manageDownload(jobId, action) {
      const job = jobOf(jobId);
      const task = pending.get(jobId);
      if (get().exiting || !job || !task || job.pendingAction !== undefined) return;
      if (action === "resume") {
        if (job.phase !== "paused") return;
        patchJob(jobId, { phase: "queued" });
        pump();
        return;
      }
      if (running.has(jobId)) {
        const interrupt = managed()?.interruptDownload;
        if (typeof interrupt !== "function" || !job.controlsReady || !controllablePhases.has(job.phase)) return;
        patchJob(jobId, { pendingAction: action, speedMbps: undefined });
        try {
          await interrupt(jobId, action);
        } catch (error) {
          if (jobOf(jobId)?.pendingAction !== action) return;
          patchJob(jobId, { pendingAction: undefined });
          ctx.notify(
            error === "transfer-finished" ? "download.complete.verifying.the.package" : "could.not.control.this.download.try.again",
          );
        }
        return;
      }
      if (action !== "cancel" || (job.phase !== "queued" && job.phase !== "paused")) return;
      patchJob(jobId, { pendingAction: "cancel" });
      try {
        await discardStagedFiles(task);
      } catch (error) {
        patchJob(jobId, { pendingAction: undefined });
        ctx.notify(messageKeyForError(error) ?? "could.not.clean.up.download.files.try");
        pump();
        return;
      }
      pending.delete(jobId);
      patchJob(jobId, { phase: "cancelled", receivedBytes: 0, pendingAction: undefined, speedMbps: undefined });
      task.reject("download-cancelled");
      pump();
    },

    async cleanFailedDownload(jobId) {
      const state = get();
      const job = jobOf(jobId);
      const task = cleanups.get(jobId);
      if (state.exiting || state.exited || job?.cleanupState !== "available" || !task) return false;
      patchJob(jobId, { cleanupState: "cleaning", cleanupError: undefined });
      try {
        await discardStagedFiles(task);
      } catch (error) {
        const code = errorCode(error);
        patchJob(jobId, {
          cleanupState: "available",
          cleanupError:
            code === "busy"
              ? "this.build.is.busy.try.again.later"
              : code === "io"
                ? "could.not.delete.temporary.files.check.that"
                : "could.not.clean.up.temporary.files.try",
        });
        return false;
      }
      cleanups.delete(jobId);
      patchJob(jobId, { cleanupState: "cleaned" });
      return true;
    },

    receiveTransfer(payload) {
      const job = eventJob(payload);
      if (!job) return;
      const existing = jobOf(job.jobId);
      if (existing && (existing.managed !== undefined || existing.seq >= job.seq)) return;
      stopPreview();
      set((state) => ({
        transferJobs: [...state.transferJobs.filter((j) => j.jobId !== job.jobId && !j.preview), job],
      }));
    },

    startTransferPreview() {
      const state = get();
      if (!state.previewEnabled) return;
      if (state.transferJobs.some((job) => !job.preview && isTransferActive(job))) return;
      stopPreview();
      const jobId = `preview-${ctx.nextId()}`;
      const step = (job: TransferJob) => {
        set((current) => ({ transferJobs: [...current.transferJobs.filter((j) => !j.preview), job] }));
        if (job.phase !== "completed") previewTimer = setTimeout(() => step(advance(job)), previewTickMs);
        else previewTimer = undefined;
      };
      const advance = (job: TransferJob): TransferJob => {
        const base = { jobId, seq: job.seq + 1, totalBytes: previewBytes, preview: true as const };
        if (job.phase === "verifying") return { ...base, phase: "completed", receivedBytes: previewBytes };
        const cap = get().speedCapMbps;
        const speed = Math.min(cap > 0 ? cap : previewTopMbps, previewTopMbps);
        const received = Math.min(previewBytes, job.receivedBytes + ((speed * 1_000_000) / 8) * (previewTickMs / 1000));
        if (received >= previewBytes) return { ...base, phase: "verifying", receivedBytes: previewBytes };
        return { ...base, phase: "downloading", receivedBytes: received, speedMbps: speed };
      };
      step({ jobId, seq: 0, phase: "queued", receivedBytes: 0, totalBytes: previewBytes, preview: true });
    },
  };

  return {
    actions,
    pump,
    stopPreview,
    /** A transfer of the queue, or of an outside event, is under way (queued jobs do not count). */
    anyRunning: () => get().transferJobs.some((job) => isTransferActive(job) && job.phase !== "queued"),
  };
}

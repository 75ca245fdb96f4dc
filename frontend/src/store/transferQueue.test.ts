// The queue driven through the desktop bridge over the fake shell: the requests it sends are the core's commands
// with their channels, and each transfer answers only when the test says so.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeBridge } from "../bridge/nativeBridge";
import { installFakeShell, type FakeShell, type Reply } from "../testing/fakeShell";
import { deferred, flush, live, type Deferred } from "../testing/fakeBridge";
import { build, document } from "../testing/fixtures";
import { MemoryStorage } from "../testing/memoryStorage";
import { createLauncherStore, type LauncherStore } from "./launcherStore";
import { previewBytes, previewTickMs, transferPercent, type TransferJob } from "./transferQueue";

interface Transfer extends Deferred<unknown> {
  args: Record<string, unknown>;
  progress(phase: string, receivedBytes?: number, totalBytes?: number): void;
}

let shell: FakeShell;
let store: LauncherStore;
let transfers: Map<string, Transfer[]>;
let interrupt: (jobId: string, action: string) => unknown;
let discard: (request: unknown) => unknown;

const state = () => store.getState();
const job = (jobId: string) => state().transferJobs.find((j) => j.jobId === jobId) as TransferJob;
const sent = (cmd: string) => shell.requests.filter((r) => r.cmd === cmd).map((r) => r.args as Record<string, unknown>);
const latest = (jobId: string) => transfers.get(jobId)!.at(-1)!;
const request = (buildId: string) => ({ buildId, releaseId: "r1", assetId: "a", speedCapMbps: 0 });

function transferHandler(cmd: string) {
  shell.handle(cmd, (args, reply: Reply) => {
    const d = deferred<unknown>() as Transfer;
    const channel = Number(String(args.onProgress).split(":")[1]);
    let index = 0;
    d.args = args;
    d.progress = (phase, receivedBytes = 0, totalBytes = 100) => reply.channel(channel, index++, { phase, receivedBytes, totalBytes });
    const jobId = String(args.jobId);
    transfers.set(jobId, [...(transfers.get(jobId) ?? []), d]);
    return d.promise.finally(() => reply.end(channel, index));
  });
}

beforeEach(async () => {
  shell = installFakeShell("Linux");
  transfers = new Map();
  interrupt = () => null;
  discard = () => null;
  transferHandler("managed_install");
  transferHandler("download_manual_file");
  shell.handle("managed_interrupt_download", (args) => interrupt(String(args.jobId), String(args.action)));
  shell.handle("managed_discard_download", (args) => discard(args.request));
  shell.handle("discard_manual_file", (args) => discard(args.request));
  const bridge = new NativeBridge({ storage: new MemoryStorage(), platform: "Linux" });
  vi.spyOn(bridge.telemetry, "record");
  store = createLauncherStore(bridge, ["en-US"], { storage: new MemoryStorage(), search: "?preview=1" });
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

// Transfers stay open until a test answers them, so this waits for what is due, not for every request.
const settle = async () => {
  for (let i = 0; i < 3; i += 1) {
    await flush(10);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
};

describe("running installs", () => {
  it("runs two at once; the third waits until one settles, and the answer becomes the build's snapshot", async () => {
    const results = ["a", "b", "c"].map((id) => state().installManagedBuild(request(id), `${id}.zip`, 100, "install"));
    await settle();
    expect(state().transferJobs.map((j) => [j.jobId, j.phase])).toEqual([
      ["managed-1", "preparing"],
      ["managed-2", "preparing"],
      ["managed-3", "queued"],
    ]);
    expect(sent("managed_install").map((a) => [a.jobId, (a.request as { buildId: string }).buildId])).toEqual([
      ["managed-1", "a"],
      ["managed-2", "b"],
    ]);
    expect(sent("managed_install")[0].onProgress).toMatch(/^__CHANNEL__:\d+$/);
    latest("managed-1").progress("preparing");
    latest("managed-1").progress("downloading", 40, 100);
    await settle();
    expect(job("managed-1")).toMatchObject({ phase: "downloading", receivedBytes: 40, controlsReady: true });
    expect(transferPercent(job("managed-1"))).toBe(40);
    latest("managed-1").resolve({ current: { version: "1.0.0" }, running: false });
    await settle();
    await expect(results[0]).resolves.toEqual({ current: { version: "1.0.0" }, running: false });
    expect(job("managed-1")).toMatchObject({ phase: "completed", receivedBytes: 100 });
    expect(state().localBuilds.get("a")?.snapshot?.current?.version).toBe("1.0.0");
    expect(job("managed-3").phase).toBe("preparing");
    expect((state().bridge as NativeBridge).telemetry.record).toHaveBeenCalledWith("build_installed", expect.any(Boolean));
  });

  it("refuses a second job for a build, any job while exiting, and runs nothing without the managed group", async () => {
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await expect(state().installManagedBuild(request("a"), "a.zip", 100, "update")).rejects.toBe("busy");
    store.setState({ exiting: true });
    await expect(state().installManagedBuild(request("b"), "b.zip", 100, "install")).rejects.toBe("busy");
    const preview = createLauncherStore(new NativeBridge({ storage: null, platform: "macOS" }), ["en"], { storage: null });
    await expect(preview.getState().installManagedBuild(request("a"), "a.zip", 1, "install")).rejects.toBe("unsupported-package");
  });

  it("drops progress that is not for a running job, or whose byte counts are unusable", async () => {
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await settle();
    const transfer = latest("managed-1");
    transfer.progress("downloading", Number.NaN, 100);
    transfer.progress("downloading", -1, 100);
    transfer.progress("exploding", 5, 100);
    await settle();
    expect(job("managed-1")).toMatchObject({ phase: "preparing", receivedBytes: 0, controlsReady: false });
    transfer.resolve({});
    await settle();
    const afterwards = job("managed-1");
    transfer.progress("downloading", 50, 100);
    await settle();
    expect(job("managed-1")).toBe(afterwards);
  });
});

describe("pause, resume and cancel", () => {
  it("ignores a pause before the first progress, then pauses with the promise kept open and resumes in place", async () => {
    const install = state().installManagedBuild(request("a"), "a.zip", 100, "install");
    void state().installManagedBuild(request("b"), "b.zip", 100, "install");
    let settled = false;
    void install.then(() => (settled = true));
    await settle();
    await state().manageDownload("managed-1", "pause");
    expect(sent("managed_interrupt_download")).toEqual([]);
    latest("managed-1").progress("downloading", 30, 100);
    await settle();
    const pausing = state().manageDownload("managed-1", "pause");
    expect(job("managed-1").pendingAction).toBe("pause");
    latest("managed-1").progress("downloading", 60, 100);
    await pausing;
    await settle();
    expect(sent("managed_interrupt_download")).toEqual([{ jobId: "managed-1", action: "pause" }]);
    expect(job("managed-1").receivedBytes).toBe(30);
    latest("managed-1").reject("download-paused");
    await settle();
    expect(job("managed-1")).toMatchObject({ phase: "paused" });
    expect(job("managed-1").pendingAction).toBeUndefined();
    expect(settled).toBe(false);
    await state().manageDownload("managed-1", "resume");
    await settle();
    expect(state().transferJobs.map((j) => j.jobId)).toEqual(["managed-1", "managed-2"]);
    expect(job("managed-1").phase).toBe("preparing");
    expect(transfers.get("managed-1")).toHaveLength(2);
    latest("managed-1").resolve({ current: { version: "2" } });
    await settle();
    expect(settled).toBe(true);
  });

  it("says why a pause was refused, and a verifying job cannot be paused", async () => {
    const notified: string[] = [];
    store.subscribe((s, p) => s.toast !== p.toast && s.toast && notified.push(s.toast.message));
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await settle();
    latest("managed-1").progress("downloading", 100, 100);
    await settle();
    interrupt = () => {
      throw "transfer-finished";
    };
    await state().manageDownload("managed-1", "pause");
    interrupt = () => {
      throw "busy";
    };
    await state().manageDownload("managed-1", "pause");
    expect(notified).toEqual(["download.complete.verifying.the.package", "could.not.control.this.download.try.again"]);
    expect(job("managed-1").pendingAction).toBeUndefined();
    interrupt = () => new Promise(() => {});
    void state().manageDownload("managed-1", "pause");
    latest("managed-1").progress("verifying", 100, 100);
    await settle();
    expect(job("managed-1")).toMatchObject({ phase: "verifying" });
    expect(job("managed-1").pendingAction).toBeUndefined();
    const calls = sent("managed_interrupt_download").length;
    await state().manageDownload("managed-1", "pause");
    expect(sent("managed_interrupt_download").length).toBe(calls);
  });

  it("cancels a running job and discards its staged files; a failed discard is reported as the job's failure", async () => {
    const first = state().installManagedBuild(request("a"), "a.zip", 100, "install");
    const second = state().installManagedBuild(request("b"), "b.zip", 100, "install");
    await settle();
    for (const id of ["managed-1", "managed-2"]) latest(id).progress("downloading", 10, 100);
    await settle();
    await state().manageDownload("managed-1", "cancel");
    latest("managed-1").reject("download-cancelled");
    await expect(first).rejects.toBe("download-cancelled");
    await settle();
    expect(job("managed-1")).toMatchObject({ phase: "cancelled", receivedBytes: 0 });
    expect(sent("managed_discard_download")).toEqual([{ request: request("a") }]);
    discard = () => {
      throw "io";
    };
    await state().manageDownload("managed-2", "cancel");
    latest("managed-2").reject("download-cancelled");
    await expect(second).rejects.toBe("io");
    await settle();
    expect(job("managed-2")).toMatchObject({
      phase: "failed",
      error: "could.not.read.or.write.files.check",
      cleanupState: "available",
      downloadHelp: false,
    });
  });

  it("cancels a queued job that never started without a discard, and a paused one with it", async () => {
    const first = state().installManagedBuild(request("a"), "a.zip", 100, "install");
    first.catch(() => {});
    void state().installManagedBuild(request("b"), "b.zip", 100, "install");
    const third = state().installManagedBuild(request("c"), "c.zip", 100, "install");
    await settle();
    await state().manageDownload("managed-3", "pause");
    expect(job("managed-3").phase).toBe("queued");
    await state().manageDownload("managed-3", "cancel");
    await expect(third).rejects.toBe("download-cancelled");
    expect(job("managed-3")).toMatchObject({ phase: "cancelled" });
    expect(sent("managed_discard_download")).toEqual([]);

    latest("managed-1").progress("downloading", 10, 100);
    await settle();
    await state().manageDownload("managed-1", "pause");
    latest("managed-1").reject("download-paused");
    await settle();
    discard = () => {
      throw "busy";
    };
    await state().manageDownload("managed-1", "cancel");
    expect(job("managed-1")).toMatchObject({ phase: "paused" });
    expect(state().toast?.message).toBe("a.build.or.installation.is.already.using");
    discard = () => null;
    await state().manageDownload("managed-1", "cancel");
    expect(job("managed-1").phase).toBe("cancelled");
    await expect(first).rejects.toBe("download-cancelled");
    expect(sent("managed_discard_download")).toHaveLength(2);
  });
});

describe("failures and clean-up", () => {
  it("maps a failed install, offers clean-up and retries a busy one", async () => {
    const install = state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await settle();
    latest("managed-1").reject("digest-mismatch");
    await expect(install).rejects.toBe("digest-mismatch");
    await settle();
    expect(job("managed-1")).toMatchObject({
      phase: "failed",
      error: "the.package.failed.its.integrity.check.download",
      downloadHelp: true,
      cleanupState: "available",
    });
    expect((state().bridge as NativeBridge).telemetry.record).toHaveBeenCalledWith("install_failed", expect.any(Boolean));
    discard = () => {
      throw "busy";
    };
    expect(await state().cleanFailedDownload("managed-1")).toBe(false);
    expect(job("managed-1")).toMatchObject({ cleanupState: "available", cleanupError: "this.build.is.busy.try.again.later" });
    discard = () => null;
    expect(await state().cleanFailedDownload("managed-1")).toBe(true);
    expect(job("managed-1").cleanupState).toBe("cleaned");
    expect(job("managed-1").cleanupError).toBeUndefined();
    expect(await state().cleanFailedDownload("managed-1")).toBe(false);
  });

  it("a new install of a build whose failed job awaits clean-up drops that offer and replaces the job", async () => {
    const install = state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await settle();
    latest("managed-1").reject("weird-code");
    await expect(install).rejects.toBe("weird-code");
    await settle();
    expect(job("managed-1")).toMatchObject({ error: "installation.failed.try.again", downloadHelp: false });
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    expect(state().transferJobs.map((j) => j.jobId)).toEqual(["managed-2"]);
    expect(await state().cleanFailedDownload("managed-1")).toBe(false);
  });

  it("offers manual files only as listed, and maps a full downloads drive to its own message", async () => {
    const bridge = state().bridge as NativeBridge;
    const digest = `sha256:${"a".repeat(64)}`;
    shell.handle("get_bootstrap", () => ({ status: 200, etag: null, value: live(document([build("m", { kind: "leaderboard" })])).data }));
    shell.handle("manual_releases", () => [{ buildId: "m", projectId: "m__port", tag: "v1", preview: false, files: [{ name: "m.zip", bytes: 10, digest }] }]);
    shell.handle("get_news", () => ({ status: 200, etag: null, value: { items: [], total: 0 } }));
    store = createLauncherStore(bridge, ["en-US"], { storage: new MemoryStorage() });
    await state().refreshBootstrap();
    await settle();
    const wanted = { buildId: "m", projectId: "m__port", tag: "v1", name: "m.zip", digest, bytes: 10 };
    await expect(state().downloadFile({ ...wanted, bytes: 11 })).rejects.toBe("changed");
    const download = state().downloadFile(wanted);
    await settle();
    expect(job("managed-1").managed).toEqual({ buildId: "m", name: "m.zip", operation: "manual", fileDigest: digest, tag: "v1" });
    latest("managed-1").reject("insufficient-space");
    await expect(download).rejects.toBe("insufficient-space");
    await settle();
    expect(job("managed-1")).toMatchObject({ error: "manual.space", cleanupState: "available" });
    const again = state().downloadFile(wanted);
    await settle();
    latest("managed-2").resolve("/home/player/Downloads/m.zip");
    await expect(again).resolves.toBe("/home/player/Downloads/m.zip");
    await settle();
    expect(job("managed-2")).toMatchObject({ phase: "completed", savedPath: "/home/player/Downloads/m.zip" });
  });

  it("an install failing for space shows the managed message", async () => {
    const install = state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await settle();
    latest("managed-1").reject("insufficient-space");
    await expect(install).rejects.toBe("insufficient-space");
    await settle();
    expect(job("managed-1").error).toBe("not.enough.space.on.the.install.drive");
  });
});

describe("what holds the queue", () => {
  it("waits while simulating offline or while the launcher updates itself, and starts again after", async () => {
    state().setSimulateOffline(true);
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    await settle();
    expect(job("managed-1").phase).toBe("queued");
    state().setSimulateOffline(false);
    await settle();
    expect(job("managed-1").phase).toBe("preparing");
    store.setState({ updateStatus: { kind: "downloading", receivedBytes: 0, totalBytes: null } });
    void state().installManagedBuild(request("b"), "b.zip", 100, "install");
    await settle();
    expect(job("managed-2").phase).toBe("queued");
    store.setState({ updateStatus: { kind: "available", version: "2.0.0", notes: "" } });
    latest("managed-1").resolve({});
    await settle();
    expect(job("managed-2").phase).toBe("preparing");
  });
});

describe("outside progress events", () => {
  it("takes only well-formed events, never over a queue job and never backwards", async () => {
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    const ok = { jobId: "outside-1", seq: 2, phase: "downloading", receivedBytes: 5, totalBytes: 10 };
    for (const bad of [
      { ...ok, seq: -1 },
      { ...ok, seq: 1.5 },
      { ...ok, phase: "exploding" },
      { ...ok, receivedBytes: Number.POSITIVE_INFINITY },
      { ...ok, totalBytes: undefined },
      { ...ok, jobId: "managed-1" },
      { ...ok, jobId: "managed-9" },
      { ...ok, jobId: 7 },
      null,
    ]) {
      state().receiveTransfer(bad);
    }
    expect(state().transferJobs.map((j) => j.jobId)).toEqual(["managed-1"]);
    state().receiveTransfer({ ...ok, managed: { buildId: "a" } });
    expect(job("outside-1")).toEqual({ jobId: "outside-1", seq: 2, phase: "downloading", receivedBytes: 5, totalBytes: 10 });
    state().receiveTransfer({ ...ok, seq: 2, receivedBytes: 9 });
    state().receiveTransfer({ ...ok, seq: 1, receivedBytes: 1 });
    expect(job("outside-1").receivedBytes).toBe(5);
    state().receiveTransfer({ ...ok, seq: 3, receivedBytes: 8 });
    expect(state().transferJobs.map((j) => [j.jobId, j.receivedBytes])).toEqual([["managed-1", 0], ["outside-1", 8]]);
  });
});

describe("the developer preview's job", () => {
  it.each([
    [0, 42, 7],
    [10, 10, 31],
  ])("with a cap of %i Mbit/s runs at %i through %i downloading steps", (cap, speed, steps) => {
    vi.useFakeTimers();
    state().setPreference("speedCapMbps", cap);
    const phases: string[] = [];
    store.subscribe((s, p) => {
      const job = s.transferJobs.find((j) => j.preview);
      if (job && job !== p.transferJobs.find((j) => j.preview)) phases.push(`${job.phase}${job.speedMbps ? `@${job.speedMbps}` : ""}`);
    });
    state().startTransferPreview();
    vi.advanceTimersByTime(previewTickMs * (steps + 5));
    expect(phases).toEqual(["queued", ...Array(steps).fill(`downloading@${speed}`), "verifying", "completed"]);
    expect(state().transferJobs).toEqual([{ jobId: "preview-1", seq: steps + 2, phase: "completed", receivedBytes: previewBytes, totalBytes: previewBytes, preview: true }]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("is replaced by a real job and not started beside one", async () => {
    vi.useFakeTimers();
    state().startTransferPreview();
    void state().installManagedBuild(request("a"), "a.zip", 100, "install");
    expect(state().transferJobs.map((j) => j.jobId)).toEqual(["managed-2"]);
    expect(vi.getTimerCount()).toBe(0);
    state().startTransferPreview();
    expect(state().transferJobs.map((j) => j.jobId)).toEqual(["managed-2"]);
  });
});

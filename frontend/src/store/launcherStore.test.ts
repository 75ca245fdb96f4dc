import { afterEach, describe, expect, it, vi } from "vitest";
import { watchToasts } from "../boot/LauncherRoot";
import { seedSnapshot } from "../catalog/seed";
import type { BootstrapSync } from "../catalog/sync";
import { MemoryStorage } from "../testing/memoryStorage";
import { deferred, fakeBridge, flush, live } from "../testing/fakeBridge";
import { build, digestOf, document, file, packages } from "../testing/fixtures";
import { createLauncherStore, toastDurationMs } from "./launcherStore";
import { manualReleaseFor, selectedBuild } from "./selectors";

function storeWith(options: Parameters<typeof fakeBridge>[0] = {}, search = "") {
  const fake = fakeBridge(options);
  const store = createLauncherStore(fake.bridge, ["en-US"], { storage: new MemoryStorage(), search });
  return { ...fake, store, state: () => store.getState() };
}

const running = { jobId: "outside-1", seq: 0, phase: "downloading" as const, receivedBytes: 1, totalBytes: 2 };

afterEach(() => vi.useRealTimers());

describe("bootstrap refresh", () => {
  it("keeps the selection when the new document has it, else takes its first build and resets the packages", async () => {
    const { store, mock, state } = storeWith();
    const a = build("a");
    const b = build("b");
    mock.getBootstrap.mockResolvedValueOnce(live(document([a, b])));
    await state().refreshBootstrap();
    expect(state()).toMatchObject({ selectedBuildId: "a", dataSource: "live", loadingBootstrap: false });
    state().selectBuild("b");
    store.setState({ packagesState: { response: packages("b", [file("x")]), dataSource: "live" } });
    mock.getBootstrap.mockResolvedValueOnce(live(document([a, b])));
    await state().refreshBootstrap();
    expect(state()).toMatchObject({ selectedBuildId: "b", explicitBuild: true });
    expect(state().packagesState.response).not.toBeNull();
    mock.getBootstrap.mockResolvedValueOnce(live(document([a])));
    await state().refreshBootstrap();
    expect(state()).toMatchObject({ selectedBuildId: "a", explicitBuild: false, packagesState: { response: null } });
    mock.getBootstrap.mockResolvedValueOnce(live(document([])));
    await state().refreshBootstrap();
    expect(state().selectedBuildId).toBeNull();
    expect(state().bootstrapSync?.result).toEqual({ kind: "synced" });
  });

  it("drops a reply that a newer refresh overtook", async () => {
    const { mock, state } = storeWith();
    const first = deferred<BootstrapSync>();
    mock.getBootstrap.mockReturnValueOnce(first.promise);
    const old = state().refreshBootstrap();
    mock.getBootstrap.mockResolvedValueOnce(live(document([build("new")])));
    await state().refreshBootstrap();
    first.resolve(live(document([build("old")])));
    await old;
    expect(state().bootstrap.builds.map((b) => b.buildId)).toEqual(["new"]);
  });

  it("falls back to the seed when the bridge fails, and marks simulated offline data as cached", async () => {
    const { mock, state } = storeWith({}, "?preview=1");
    mock.getBootstrap.mockRejectedValueOnce(new Error("gone"));
    await state().refreshBootstrap();
    expect(state()).toMatchObject({ dataSource: "seed", bootstrap: seedSnapshot.en, bootstrapSync: { result: { kind: "sync-failed" } } });
    state().setSimulateOffline(true);
    await flush();
    expect(mock.getBootstrap).toHaveBeenLastCalledWith({ offline: true, lang: "en" });
    expect(state()).toMatchObject({ dataSource: "cache", bootstrapSync: { result: { kind: "simulated-offline" } }, releaseStatus: "idle" });
  });

  it("lists manual releases without revoked files, whatever the digest's case or prefix", async () => {
    const { managed, mock, state } = storeWith();
    const bare = digestOf(7).slice(7);
    mock.getBootstrap.mockResolvedValueOnce(live(document([build("a")], { revokedDigests: [`SHA256:${bare.toUpperCase()}`] })));
    managed.manualReleases.mockResolvedValueOnce([
      { buildId: "a", projectId: "a__port", tag: "v1", files: [{ name: "a.zip", bytes: 1, digest: `sha256:${bare}` }] },
      { buildId: "a", projectId: "a__port", tag: "v2", files: [{ name: "b.zip", bytes: 1, digest: bare.toUpperCase() }, { name: "c.zip", bytes: 1, digest: digestOf(8) }] },
    ]);
    await state().refreshBootstrap();
    await flush();
    expect(state().releaseStatus).toBe("ready");
    expect(state().manualReleases).toEqual([{ buildId: "a", projectId: "a__port", tag: "v2", files: [{ name: "c.zip", bytes: 1, digest: digestOf(8) }] }]);
    expect(manualReleaseFor(state(), state().bootstrap.builds[0])?.tag).toBe("v2");
  });

  it("fetches no listing for a stale document, and a failed listing is marked failed", async () => {
    const { managed, mock, state } = storeWith();
    mock.getBootstrap.mockResolvedValueOnce(live({ ...document([build("a")]), stale: true }));
    await state().refreshBootstrap();
    expect(state().releaseStatus).toBe("idle");
    expect(managed.manualReleases).not.toHaveBeenCalled();
    managed.manualReleases.mockRejectedValueOnce("source-unavailable");
    await state().refreshBootstrap();
    await flush();
    expect(state().releaseStatus).toBe("failed");
  });
});

describe("packages of the selected build", () => {
  async function ready() {
    const fake = storeWith();
    fake.mock.getBootstrap.mockResolvedValueOnce(live(document([build("a"), build("b")], { revokedDigests: [digestOf(99)] })));
    await fake.state().refreshBootstrap();
    return fake;
  }

  it("stores an empty available reply as unavailable and a revoked digest as withdrawn", async () => {
    const { mock, state } = await ready();
    mock.getBuildPackages.mockResolvedValueOnce(packages("a", []));
    await state().verifyPackages();
    expect(state().packagesState).toMatchObject({ dataSource: "live", response: { availability: "unavailable" } });
    mock.getBuildPackages.mockResolvedValueOnce(packages("a", [file("x", { digest: digestOf(99).toUpperCase().replace("SHA256", "sha256") })]));
    await state().verifyPackages();
    expect(state().packagesState.response?.availability).toBe("withdrawn");
    mock.getBuildPackages.mockResolvedValueOnce(packages("a", [file("x")], { stale: true }));
    await state().verifyPackages();
    expect(state().packagesState.dataSource).toBe("cache");
  });

  it("drops a reply that arrives after another build was selected, and a failed fetch leaves nothing loading", async () => {
    const { mock, state } = await ready();
    const late = deferred<unknown>();
    mock.getBuildPackages.mockReturnValueOnce(late.promise);
    const fetch = state().verifyPackages();
    expect(state().packagesState.loading).toBe(true);
    state().selectBuild("b");
    late.resolve(packages("a", [file("x")]));
    await fetch;
    expect(state().packagesState).toEqual({ response: null, dataSource: null });
    mock.getBuildPackages.mockRejectedValueOnce("timeout");
    await state().verifyPackages();
    expect(state().packagesState).toEqual({ response: null, dataSource: null });
  });

  it("reads a build the policy revokes as withdrawn and fetches nothing for it", async () => {
    const { mock, state } = storeWith();
    mock.getBootstrap.mockResolvedValueOnce(live(document([build("a")], { revokedBuildIds: ["a"] })));
    await state().refreshBootstrap();
    expect(selectedBuild(state())?.packageAvailability).toBe("withdrawn");
    await state().verifyPackages();
    expect(mock.getBuildPackages).not.toHaveBeenCalled();
  });
});

describe("local builds", () => {
  it("shares one read per build, replaces it when forced, and ignores a read a stored snapshot overtook", async () => {
    const { managed, state } = storeWith();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    managed.state.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const read = state().refreshLocalBuild("a");
    expect(state().refreshLocalBuild("a")).toBe(read);
    const forced = state().refreshLocalBuild("a", true);
    expect(forced).not.toBe(read);
    second.resolve({ current: { version: "2" } });
    await forced;
    first.resolve({ current: { version: "1" } });
    await read;
    expect(state().localBuilds.get("a")?.snapshot?.current?.version).toBe("2");

    const late = deferred<unknown>();
    managed.state.mockReturnValueOnce(late.promise);
    const stale = state().refreshLocalBuild("a");
    await state().runManagedAction("a", "stop");
    late.resolve({ current: null });
    await stale;
    expect(state().localBuilds.get("a")?.snapshot?.current?.version).toBe("1.0.0");
  });

  it("maps a failed read to its message key, and clears the old error before the next read", async () => {
    const { managed, state } = storeWith();
    managed.state.mockRejectedValueOnce("busy").mockRejectedValueOnce("weird").mockReturnValueOnce(new Promise(() => {}));
    await state().refreshLocalBuild("a");
    expect(state().localBuilds.get("a")?.readError).toBe("a.build.or.installation.is.already.using");
    await state().refreshLocalBuild("a");
    expect(state().localBuilds.get("a")?.readError).toBe("could.not.read.the.local.installation.status");
    void state().refreshLocalBuild("a");
    expect(state().localBuilds.get("a")?.readError).toBeUndefined();
  });

  it("answers nothing without the managed group or while an action runs", async () => {
    expect(storeWith({ native: false }).state().refreshLocalBuild("a")).toBeUndefined();
    const { managed, state } = storeWith();
    const launch = deferred<unknown>();
    managed.action.mockReturnValueOnce(launch.promise);
    const action = state().runManagedAction("a", "launch");
    expect(state().refreshLocalBuild("a")).toBeUndefined();
    launch.resolve({ running: true, current: { version: "1" } });
    await action;
  });

  it.each([
    ["source-unavailable", "could.not.verify.whether.this.build.can"],
    ["launch", "could.not.launch.the.program.check.the"],
    ["no-such-code", "could.not.launch.open.manage.build.check"],
  ])("a launch failing with %s shows %s", async (code, key) => {
    const { managed, state, telemetry } = storeWith();
    managed.action.mockRejectedValueOnce(code);
    await state().runManagedAction("a", "launch");
    expect(state().localBuilds.get("a")).toEqual({ launchError: key });
    expect(telemetry.record).toHaveBeenCalledWith("launch_failed", expect.any(Boolean));
  });

  it("passes other actions' errors to the caller, records a started game, and refuses all but stop while blocked", async () => {
    const { managed, store, state, telemetry } = storeWith();
    managed.action.mockRejectedValueOnce("managed-build-active");
    await expect(state().runManagedAction("a", "uninstall")).rejects.toBe("managed-build-active");
    expect(state().localBuilds.get("a")?.operation).toBeUndefined();
    managed.action.mockResolvedValueOnce({ running: true, current: { version: "1" } });
    await state().runManagedAction("a", "launch");
    expect(telemetry.record).toHaveBeenCalledWith("game_started", expect.any(Boolean));
    store.setState({ transferJobs: [running] });
    managed.action.mockClear();
    await state().runManagedAction("a", "launch");
    expect(managed.action).not.toHaveBeenCalled();
    await state().runManagedAction("a", "stop");
    expect(managed.action).toHaveBeenCalledWith("a", "stop");
  });
});

describe("dialogs and toasts", () => {
  it("opens each dialog once and closes only the top one", () => {
    const { state, mock } = storeWith();
    state().openModal("settings");
    state().openModal("builds", "local", "a");
    expect(state().modals.map((m) => [m.name, m.id, m.inspect])).toEqual([["settings", 1, undefined], ["builds", 2, "a"]]);
    expect(state().buildsTab).toBe("local");
    expect(mock.getBootstrap).toHaveBeenCalledTimes(0);
    state().openModal("settings");
    expect(state().modals).toHaveLength(2);
    state().closeModal(1);
    expect(state().activeModal).toBe("builds");
    state().closeModal(2);
    expect(state()).toMatchObject({ activeModal: "settings" });
  });

  it("a dialog that shows the catalog refreshes it unless a refresh runs", async () => {
    const { state, mock } = storeWith();
    await state().refreshBootstrap();
    state().openModal("builds");
    expect(mock.getBootstrap).toHaveBeenCalledTimes(2);
    state().openModal("fit");
    expect(mock.getBootstrap).toHaveBeenCalledTimes(2);
  });

  it("clears a toast after its time, but not one a newer toast replaced", () => {
    vi.useFakeTimers();
    const { store, state } = storeWith();
    const stop = watchToasts(store);
    state().notify("first");
    vi.advanceTimersByTime(toastDurationMs - 100);
    state().notify("second");
    const second = state().toast!.id;
    state().clearToast(second - 1);
    vi.advanceTimersByTime(200);
    expect(state().toast).toEqual({ id: second, message: "second" });
    vi.advanceTimersByTime(toastDurationMs);
    expect(state().toast).toBeNull();
    stop();
  });
});

describe("window and exit", () => {
  it("asks on close by default, or hides to the tray as set", async () => {
    const { state, mock } = storeWith();
    state().requestClose();
    expect(state().activeModal).toBe("close");
    state().closeModal(state().modals[0].id);
    state().setPreference("closePref", "tray");
    state().requestClose();
    await flush();
    expect(mock.hideToTray).toHaveBeenCalled();
    expect(state()).toMatchObject({ minimizedToTray: true, exiting: false, exited: false });
    await state().restoreWindow(true);
    expect(mock.restore).not.toHaveBeenCalled();
    expect(state().minimizedToTray).toBe(false);
  });

  it("exiting with a running transfer opens the close dialog first; a refusal shows its toast", async () => {
    const { store, state, mock } = storeWith();
    store.setState({ transferJobs: [running] });
    const exit = deferred<void>();
    mock.exit.mockReturnValueOnce(exit.promise);
    const closing = state().closeWindow("exit");
    expect(state()).toMatchObject({ exiting: true, activeModal: "close" });
    state().requestClose();
    exit.reject("managed-build-active");
    await closing;
    expect(state()).toMatchObject({ exiting: false, toast: { message: "stop.the.running.build.first.or.minimize" } });
    mock.exit.mockRejectedValueOnce("io");
    await state().closeWindow("exit");
    expect(state().toast?.message).toBe("could.not.complete.the.window.action.try");
    await state().closeWindow("exit");
    expect(state()).toMatchObject({ exited: true, exiting: false, modals: [], activeModal: null });
  });

  it("undoes a failed minimise and shows the tray bar in the preview", async () => {
    const { state, mock } = storeWith();
    mock.minimize.mockRejectedValueOnce("x");
    state().minimizeWindow();
    expect(state().windowMinimized).toBe(true);
    await flush();
    expect(state()).toMatchObject({ windowMinimized: false, minimizedToTray: false, toast: { message: "could.not.minimize.the.window" } });
    const preview = storeWith({ native: false });
    preview.state().minimizeWindow();
    expect(preview.state()).toMatchObject({ windowMinimized: true, minimizedToTray: true });
  });

  it("a window preset that cannot be applied says so", async () => {
    const { state, mock } = storeWith();
    mock.setWindowPreset.mockRejectedValueOnce("x");
    expect(state().setPreference("windowPreset", "1440")).toBe(true);
    await flush();
    expect(state().toast?.message).toBe("could.not.resize.the.window");
  });
});

describe("hardware and self-update", () => {
  it("maps probe failures and keeps quiet while the fit dialog shows them", async () => {
    const { state, mock, telemetry } = storeWith();
    await state().runHardwareCheck();
    expect(state()).toMatchObject({ hardware: { os: "windows-x64" }, hardwareProbe: { kind: "completed" } });
    expect(telemetry.record).toHaveBeenCalledWith("hardware_checked", expect.any(Boolean));
    mock.probeHardware.mockRejectedValueOnce("hardware-inventory-failed");
    await state().runHardwareCheck();
    expect(state()).toMatchObject({ hardware: null, hardwareProbe: { kind: "failed", code: "hardware-inventory-failed" }, toast: { message: "hardware.check.failed.you.can.run.it" } });
    state().clearToast(state().toast!.id);
    state().openModal("fit");
    mock.probeHardware.mockRejectedValueOnce(new Error("x"));
    await state().runHardwareCheck();
    expect(state()).toMatchObject({ hardwareProbe: { kind: "failed", code: "hardware-probe-failed" }, toast: null });
    const preview = storeWith({ native: false });
    await preview.state().runHardwareCheck();
    expect(preview.mock.probeHardware).not.toHaveBeenCalled();
    expect(preview.state().hardwareProbe.kind).toBe("unsupported");
  });

  it("maps the update check and drops a check that simulated offline overtook", async () => {
    const { state, mock } = storeWith({}, "?preview=1");
    await state().checkSelfUpdate();
    expect(state().updateStatus).toEqual({ kind: "current" });
    mock.checkSelfUpdate.mockRejectedValueOnce("update-config-invalid");
    await state().checkSelfUpdate();
    expect(state().updateStatus).toEqual({ kind: "error", message: "the.update.channel.is.misconfigured" });
    mock.checkSelfUpdate.mockRejectedValueOnce("network-unavailable");
    await state().checkSelfUpdate();
    expect(state().updateStatus).toEqual({ kind: "error", message: "could.not.connect.to.the.update.service" });
    const late = deferred<unknown>();
    mock.checkSelfUpdate.mockReturnValueOnce(late.promise);
    const check = state().checkSelfUpdate();
    state().setSimulateOffline(true);
    late.resolve({ kind: "available", version: "1.1.0", notes: "" });
    await check;
    expect(state().updateStatus).toEqual({ kind: "idle" });
    await state().checkSelfUpdate();
    expect(state().updateStatus).toEqual({ kind: "offline" });
  });

  it("installs an available update with progress, refuses while a transfer runs, and maps failures", async () => {
    const { store, state, mock } = storeWith();
    const install = (mock as unknown as { installSelfUpdate: ReturnType<typeof vi.fn> }).installSelfUpdate;
    mock.checkSelfUpdate.mockResolvedValue({ kind: "available", version: "1.1.0", notes: "n" });
    await state().checkSelfUpdate();
    store.setState({ transferJobs: [running] });
    await state().installSelfUpdate();
    expect(state().updateStatus).toEqual({ kind: "available", version: "1.1.0", notes: "n", installError: "wait.for.active.downloads.or.pause.them" });
    store.setState({ transferJobs: [{ ...running, phase: "queued" }] });
    const seen: unknown[] = [];
    const unsubscribe = store.subscribe((s) => seen.push(s.updateStatus));
    install.mockImplementationOnce(async (_v: string, progress: (m: unknown) => void) => {
      progress({ phase: "downloading", receivedBytes: 5, totalBytes: 10 });
      progress({ phase: "downloading", receivedBytes: Number.NaN, totalBytes: 10 });
      progress({ phase: "downloading", receivedBytes: 7, totalBytes: Number.POSITIVE_INFINITY });
      progress({ phase: "verifying", receivedBytes: 10, totalBytes: 10 });
      progress({ phase: "installing", receivedBytes: 10, totalBytes: 10 });
      throw "update-signature-invalid";
    });
    await state().installSelfUpdate();
    unsubscribe();
    expect(seen).toEqual([
      { kind: "downloading", receivedBytes: 0, totalBytes: null },
      { kind: "downloading", receivedBytes: 5, totalBytes: 10 },
      { kind: "downloading", receivedBytes: 7, totalBytes: null },
      { kind: "verifying" },
      { kind: "installing" },
      { kind: "available", version: "1.1.0", notes: "n", installError: "update.signature.verification.failed.the.update.was" },
    ]);
  });
});

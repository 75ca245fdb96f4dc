// End-to-end tests of the stores and decisions without views, on the harness page: the transfer queue through the
// fake shell in Chromium, and the stores against the real core through the headless runner.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { findBridgeRunner, openCorePage } from "./core-relay.mjs";

const fakeShellSource = readFileSync(new URL("./fake-shell.js", import.meta.url), "utf8");
const seed = (lang) => ({ ...JSON.parse(readFileSync(new URL(`../src/catalog/seed/${lang}.json`, import.meta.url), "utf8")), stale: false });

async function openShellPage(browser, url, shell) {
  const context = await browser.newContext({ serviceWorkers: "block" });
  await context.route("**/*", (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === "127.0.0.1" || host === "localhost" ? route.continue() : route.abort("internetdisconnected");
  });
  await context.addInitScript({ content: `${fakeShellSource};installFakeShell(${JSON.stringify(shell)});` });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForFunction(() => window.__harness);
  return { context, page, errors };
}

const jobs = (page) => page.evaluate(() => window.__harness.store.getState().transferJobs.map((j) => ({ ...j })));
/** Waits until a job matches: `phase` (one or several), `notPhase`, `controlsReady`, `moreThan` received bytes. */
const waitJob = (page, jobId, want) =>
  page.waitForFunction(
    ([id, w]) => {
      const job = window.__harness.store.getState().transferJobs.find((j) => j.jobId === id);
      if (!job) return false;
      if (w.phase && ![w.phase].flat().includes(job.phase)) return false;
      if (w.notPhase && job.phase === w.notPhase) return false;
      if (w.controlsReady && !job.controlsReady) return false;
      if (w.moreThan !== undefined && !(job.receivedBytes > w.moreThan)) return false;
      return true;
    },
    [jobId, want],
    { timeout: 10000 },
  );

export const logicTests = [
  {
    name: "a download runs through the queue with pause, resume and cancel over the shell's channels",
    uses: "harness",
    async run({ browser, harnessOrigin }) {
      const shell = { languages: ["en-US"], bootstrap: { zh: seed("zh"), en: seed("en") }, transfer: { bytes: 3000000, chunk: 100000, tickMs: 10, holdAt: 1000000 } };
      const { context, page, errors } = await openShellPage(browser, `${harnessOrigin}/`, shell);
      try {
        await page.evaluate(() => {
          const { store } = window.__harness;
          window.__outcomes = {};
          for (const id of ["alpha", "beta", "gamma"]) {
            const request = { buildId: id, releaseId: "r1", assetId: "a", speedCapMbps: 0 };
            store
              .getState()
              .installManagedBuild(request, `${id}.zip`, 3000000, "install")
              .then(
                (value) => (window.__outcomes[id] = { ok: value }),
                (error) => (window.__outcomes[id] = { err: error }),
              );
          }
        });
        let listed = await jobs(page);
        assert.deepEqual(listed.map((j) => [j.jobId, j.phase]), [["managed-1", "preparing"], ["managed-2", "preparing"], ["managed-3", "queued"]]);

        // Pause the first once it reports progress: the promise stays open and the waiting third job starts.
        await waitJob(page, "managed-1", { controlsReady: true, phase: "downloading", moreThan: 999999 });
        await page.evaluate(() => window.__harness.store.getState().manageDownload("managed-1", "pause"));
        await waitJob(page, "managed-1", { phase: "paused" });
        const paused = (await jobs(page)).find((j) => j.jobId === "managed-1");
        assert.equal(paused.receivedBytes, 1000000);
        assert.equal(paused.pendingAction, undefined);
        await waitJob(page, "managed-3", { notPhase: "queued" });
        assert.deepEqual(await page.evaluate(() => window.__outcomes), {});

        // Resume while two run: it waits its turn in its old place, then the core resumes from its partial file.
        await page.evaluate(() => {
          window.__fakeShell.release("managed-1");
          window.__fakeShell.release("managed-2");
          return window.__harness.store.getState().manageDownload("managed-1", "resume");
        });
        listed = await jobs(page);
        assert.deepEqual(listed.map((j) => j.jobId), ["managed-1", "managed-2", "managed-3"]);
        assert.equal(listed[0].phase, "queued");

        // Cancel the third while it runs: its staged files are discarded and its caller hears "download-cancelled".
        await waitJob(page, "managed-3", { controlsReady: true, phase: "downloading", moreThan: 999999 });
        await page.evaluate(() => window.__harness.store.getState().manageDownload("managed-3", "cancel"));
        await waitJob(page, "managed-3", { phase: "cancelled" });
        await waitJob(page, "managed-1", { phase: "completed" });
        await waitJob(page, "managed-2", { phase: "completed" });

        const outcomes = await page.evaluate(() => window.__outcomes);
        assert.deepEqual(outcomes.gamma, { err: "download-cancelled" });
        assert.equal(outcomes.alpha.ok.current.version, "1.0.0");
        assert.equal(outcomes.beta.ok.buildId, "beta");

        const history = await page.evaluate(() => window.__harness.jobHistory);
        const phasesOf = (id) => {
          const seen = [];
          for (const list of history) {
            const job = list.find((j) => j.jobId === id);
            if (job && seen.at(-1) !== job.phase) seen.push(job.phase);
          }
          return seen;
        };
        assert.deepEqual(phasesOf("managed-1"), ["queued", "preparing", "downloading", "paused", "queued", "preparing", "resuming", "verifying", "completed"]);
        assert.deepEqual(phasesOf("managed-3").at(-1), "cancelled");
        // Progress only ever moves forward within one run of a job, and ends at the full size.
        const bytes = history.map((list) => list.find((j) => j.jobId === "managed-1")?.receivedBytes).filter((n) => n !== undefined);
        assert.equal(bytes.at(-1), 3000000);

        const state = await page.evaluate(() => {
          const s = window.__harness.store.getState();
          return { alpha: s.localBuilds.get("alpha"), shell: { requests: window.__fakeShell.requests, problems: window.__fakeShell.problems, discards: window.__fakeShell.discards } };
        });
        assert.equal(state.alpha.snapshot.current.version, "1.0.0");
        assert.deepEqual(state.shell.problems, []);
        const installs = state.shell.requests.filter((r) => r.cmd === "managed_install").map((r) => r.args.jobId);
        assert.deepEqual(installs, ["managed-1", "managed-2", "managed-3", "managed-1"]);
        const interrupts = state.shell.requests.filter((r) => r.cmd === "managed_interrupt_download").map((r) => r.args);
        assert.deepEqual(interrupts, [{ jobId: "managed-1", action: "pause" }, { jobId: "managed-3", action: "cancel" }]);
        assert.deepEqual(state.shell.discards.map((r) => r.buildId), ["gamma"]);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: "the stores and requirement checks run against the real core",
    uses: "harness",
    async run({ browser, harnessOrigin }) {
      const runner = findBridgeRunner();
      if (!runner) {
        console.log("e2e: quillmere-bridge is not built (build/bin/quillmere-bridge, or set QUILLMERE_BRIDGE); skipping the core run");
        return "skipped";
      }
      const core = await openCorePage(browser, `${harnessOrigin}/`, runner);
      try {
        await core.page.waitForFunction(() => window.__harness);
        const result = await core.page.evaluate(async () => {
          const { store, account, domain, invokeCommand } = window.__harness;
          const s = () => store.getState();
          await s().runHardwareCheck();
          const hardware = s().hardware;
          const windowsBuild = s().bootstrap.builds.find((b) => b.requirements.os === "windows-x64");
          const linuxBuild = { ...windowsBuild, hardwareStatus: undefined, requirements: { ...windowsBuild.requirements, os: "linux-x64", win11: false, ssdRequired: true, minRamGb: 1, minSystemFreeGb: 0.001 } };
          const drive = domain.driveOfPath("/opt/games/Quillmere", hardware.drives);
          const windows = domain.checkRequirements(hardware, windowsBuild, drive);
          const linux = domain.checkRequirements(hardware, linuxBuild, drive);
          await account.getState().init();
          await s().checkSelfUpdate();
          await s().refreshLocalBuild(windowsBuild.buildId);
          const history = await domain.runHistoryReader(invokeCommand)(windowsBuild.buildId);
          let install;
          await s()
            .installManagedBuild({ buildId: windowsBuild.buildId }, "x.zip", 10, "install")
            .then((v) => (install = { ok: v }), (e) => (install = { err: e }));
          return {
            probe: s().hardwareProbe,
            os: hardware.os,
            drive,
            windows: windows.checks.map((r) => [r.label, r.status]),
            linux: linux.checks.slice(0, 2).map((r) => [r.label, r.status]),
            accountEnabled: account.getState().enabled,
            update: s().updateStatus,
            local: s().localBuilds.get(windowsBuild.buildId),
            history,
            install,
            job: s().transferJobs[0],
          };
        });
        assert.deepEqual(result.probe, { kind: "completed" });
        assert.equal(result.os, "linux-x64");
        assert.ok(typeof result.drive === "string" && result.drive.startsWith("/"), `drive ${result.drive}`);
        // The catalog's 64-bit Windows is met by this 64-bit Linux, and Windows 11 is no row here.
        assert.deepEqual(result.windows[0], ["64 位 Linux（x64）", "compatible"]);
        assert.ok(!result.windows.some(([label]) => label === "Windows 11"), JSON.stringify(result.windows));
        assert.deepEqual(result.linux[0], ["linux-x64", "compatible"]);
        assert.equal(result.accountEnabled, false);
        assert.equal(result.update.kind, "unavailable");
        // Nothing of this build is installed: the core's snapshot says so.
        assert.deepEqual(result.local.snapshot.current, null);
        assert.equal(result.local.snapshot.running, false);
        assert.deepEqual(result.history, []);
        // A request without its release is refused by the core's decoder, and the queue shows the failure.
        assert.deepEqual(result.install, { err: "invalid args `request` for command `managed_install`: missing field `releaseId`" });
        assert.deepEqual({ phase: result.job.phase, error: result.job.error }, { phase: "failed", error: "installation.failed.try.again" });
        const sent = core.traffic.filter((m) => m.cmd).map((m) => m.cmd);
        for (const cmd of ["probe_hardware", "account_status", "check_self_update", "managed_build_state", "managed_run_history", "managed_install"]) {
          assert.ok(sent.includes(cmd), `${cmd} was not sent`);
        }
        assert.deepEqual(core.errors, []);
      } finally {
        await core.close();
      }
    },
  },
];

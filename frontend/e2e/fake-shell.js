// The fake desktop shell for end-to-end runs, injected before the page's scripts. It offers the same
// window.__QUILLMERE_IPC__ as the real shell (docs/ipc.md) and answers like the core from a scenario:
// {platform, languages, bootstrap: {zh, en}, etag}. Everything the page sent is kept in window.__fakeShell.
function installFakeShell(scenario) {
  const requests = [];
  const seenIds = new Set();
  const problems = [];
  let nextEventId = 1;
  const listeners = new Map();

  const deliver = (message) => {
    const receive = window.__QUILLMERE_IPC__.receive;
    if (typeof receive === "function") receive(message);
  };

  const catalog = (value, etag) => ({ status: 200, etag, value });

  // Managed installs as the core runs them: "preparing" first, then "downloading" (or "resuming" from a partial
  // file) in chunks, then "verifying"; a pause or cancel asked through managed_interrupt_download ends the
  // transfer between two chunks with "download-paused" or "download-cancelled". The partial file survives a pause.
  const transferSettings = { bytes: 4000000, chunk: 250000, tickMs: 15, ...(scenario.transfer ?? {}) };
  const transfers = new Map();
  const discards = [];
  // Managed builds' states as the core keeps them: changed by installs and build actions.
  const managedStates = new Map(Object.entries(scenario.states ?? {}));
  const install = (args, request) =>
    new Promise((resolve, reject) => {
      const channel = Number(String(args.onProgress).slice("__CHANNEL__:".length));
      const jobId = args.jobId;
      const buildId = args.request?.buildId;
      if (typeof jobId !== "string" || !Number.isSafeInteger(channel)) return reject("invalid args `jobId` for command `managed_install`");
      const running = [...transfers.values()].filter((t) => t.running).length;
      const transfer = transfers.get(jobId) ?? { received: 0 };
      if (transfer.running || running >= 2) return reject("busy");
      transfers.set(jobId, transfer);
      Object.assign(transfer, { running: true, action: null, buildId, starts: (transfer.starts ?? 0) + 1 });
      let index = 0;
      const send = (message) => deliver({ id: request.id, channel, index: index++, message });
      const finish = (settle, value) => {
        transfer.running = false;
        deliver({ id: request.id, channel, index, end: true });
        settle(value);
      };
      const total = transferSettings.bytes;
      const phase = transfer.received > 0 ? "resuming" : "downloading";
      send({ phase: "preparing", receivedBytes: transfer.received, totalBytes: total });
      const tick = () => {
        if (transfer.action === "pause") return finish(reject, "download-paused");
        if (transfer.action === "cancel") {
          transfer.received = 0;
          return finish(reject, "download-cancelled");
        }
        // A scenario may hold every transfer at some size until the test releases it, so a pause or cancel is
        // sure to find it still running.
        const hold = transferSettings.holdAt;
        if (hold !== undefined && transfer.received >= hold && !transfer.released) return void setTimeout(tick, transferSettings.tickMs);
        transfer.received = Math.min(total, transfer.received + transferSettings.chunk);
        if (hold !== undefined && !transfer.released) transfer.received = Math.min(transfer.received, hold);
        // A scenario may make every transfer fail once it has received some bytes.
        if (transferSettings.failAt !== undefined && transfer.received >= transferSettings.failAt) return finish(reject, transferSettings.failCode ?? "download");
        send({ phase, receivedBytes: transfer.received, totalBytes: total });
        if (transfer.received < total) return void setTimeout(tick, transferSettings.tickMs);
        transfer.done = true;
        send({ phase: "verifying", receivedBytes: total, totalBytes: total });
        const done = scenario.installedState ?? { current: { version: "1.0.0", releaseId: "r1", assetId: "a" }, running: false };
      managedStates.set(buildId, { buildId, ...done });
      setTimeout(() => finish(resolve, managedStates.get(buildId)), transferSettings.tickMs);
      };
      setTimeout(tick, transferSettings.tickMs);
    });

  const account = { profile: null, follows: [] };
  const commands = {
    get_preferred_languages: () => scenario.languages ?? [],
    get_system_info: () => ({ platform: "Linux", version: "Debian GNU/Linux 12", arch: "x64" }),
    get_bootstrap: (args) => {
      const lang = args.lang ?? "zh";
      if (lang !== "zh" && lang !== "en") throw `invalid args \`lang\` for command \`get_bootstrap\`: unknown variant \`${lang}\`, expected \`zh\` or \`en\``;
      if (scenario.bootstrapError) throw scenario.bootstrapError;
      const etag = `"${scenario.etag ?? "snap"}-${lang}"`;
      if (args.etag === etag) return { status: 304, etag, value: null };
      return catalog(scenario.bootstrap?.[lang] ?? null, etag);
    },
    get_news: (args) => {
      // scenario.news: "fail" for every list, or a feed per category ("" for the main list).
      if (scenario.news === "fail") throw "network-unavailable";
      return catalog(scenario.news?.[args.category ?? ""] ?? { items: [], total: 0 }, null);
    },
    probe_hardware: () => {
      if (!scenario.hardware) throw "hardware-probe-failed";
      return scenario.hardware;
    },
    // The account service: signed out at start; signing in answers scenario.account.profile.
    account_status: () => ({ kind: scenario.account ? "available" : "unavailable" }),
    account_restore_session: () => account.profile,
    account_login: () =>
      new Promise((resolve) =>
        setTimeout(() => {
          account.profile = scenario.account.profile;
          resolve(account.profile);
        }, 150),
      ),
    account_cancel_login: () => null,
    account_logout: () => {
      account.profile = null;
      return null;
    },
    account_follows: () => account.follows.map((projectId) => ({ projectId })),
    account_devices: () => [],
    account_follow: (args) => {
      if (!account.profile) throw "not-signed-in";
      account.follows.push(args.projectId);
      return null;
    },
    account_unfollow: (args) => {
      account.follows = account.follows.filter((id) => id !== args.projectId);
      return null;
    },
    managed_install: install,
    managed_interrupt_download: (args) => {
      const transfer = transfers.get(args.jobId);
      if (args.action !== "pause" && args.action !== "cancel") throw "invalid args `action` for command `managed_interrupt_download`";
      if (!transfer || !transfer.running || transfer.done) throw "transfer-finished";
      transfer.action = args.action;
      return null;
    },
    managed_discard_download: (args) => {
      discards.push(args.request);
      for (const [id, transfer] of transfers) if (transfer.buildId === args.request?.buildId && !transfer.running) transfers.delete(id);
      return null;
    },
    managed_build_state: (args) => managedStates.get(args.buildId) ?? { buildId: args.buildId, current: null, running: false },
    get_build_packages: (args) => {
      const value = scenario.packages?.[args.buildId];
      return value ? catalog(value, `"pk-${args.buildId}"`) : { status: 404, etag: null, value: null };
    },
    managed_build_action: (args) => {
      const state = managedStates.get(args.buildId) ?? { buildId: args.buildId, current: null, running: false };
      let next;
      if (args.action === "launch") next = { ...state, running: true, stoppedByUser: false, exitCode: null };
      else if (args.action === "stop") next = { ...state, running: false, stoppedByUser: true, exitCode: 1 };
      else if (args.action === "uninstall") next = { buildId: args.buildId, current: null, running: false };
      else if (args.action === "rollback") next = { ...state, current: { ...state.current, version: state.previousVersion }, previousVersion: null };
      else throw "invalid args `action` for command `managed_build_action`";
      managedStates.set(args.buildId, next);
      return next;
    },
    managed_launch_settings: (args) => {
      const request = args.request ?? {};
      const state = managedStates.get(request.buildId);
      if (!state?.current || state.current.digest !== request.digest) throw "changed";
      const next = { ...state, launchSettings: { ...state.launchSettings, selected: request.selected, reset: false } };
      managedStates.set(request.buildId, next);
      return next;
    },
    // Release files published for manual installation, and their download into the Downloads folder in one step.
    manual_releases: () => scenario.manualReleases ?? [],
    download_manual_file: (args, request) => {
      const channel = Number(String(args.onProgress).slice("__CHANNEL__:".length));
      const bytes = args.request?.bytes ?? 0;
      deliver({ id: request.id, channel, index: 0, message: { phase: "downloading", receivedBytes: bytes, totalBytes: bytes } });
      deliver({ id: request.id, channel, index: 1, end: true });
      return `/home/player/Downloads/${args.request?.name}`;
    },
    "plugin:dialog|open": () => (scenario.pickedFolders ?? []).shift() ?? null,
    ...(scenario.replies ?? {}),
    // Window commands; a scenario may hold the exit (to see the exiting state) or refuse minimising.
    minimize_window: () => {
      if (scenario.refuseMinimize) throw "window";
      return null;
    },
    hide_to_tray: () => null,
    restore_window: () => null,
    exit_launcher: () => new Promise((resolve) => setTimeout(() => resolve(null), scenario.exitDelayMs ?? 0)),
    set_window_preset: (args) => {
      if (!["fill", "1280", "1440"].includes(args.preset)) throw "invalid args `preset` for command `set_window_preset`";
      return null;
    },
    "plugin:event|listen": (args) => {
      const id = nextEventId++;
      listeners.set(id, args.event);
      return id;
    },
    "plugin:event|unlisten": (args) => {
      listeners.delete(args.eventId);
      return null;
    },
  };

  const check = (message) => {
    if (typeof message !== "object" || message === null) return "message is not an object";
    if (!Number.isSafeInteger(message.id) || message.id <= 0) return "id is not a positive integer";
    if (seenIds.has(message.id)) return `id ${message.id} was used twice`;
    if (typeof message.cmd !== "string") return "cmd is not a string";
    if (typeof message.args !== "object" || message.args === null || Array.isArray(message.args)) return "args is not an object";
    for (const [key, value] of Object.entries(message.args)) {
      if (typeof value === "string" && value.startsWith("__CHANNEL__:") && !/^__CHANNEL__:[1-9][0-9]*$/.test(value)) return `bad channel reference in ${key}`;
    }
    return null;
  };

  window.__fakeShell = {
    requests,
    transfers,
    discards,
    release: (jobId) => {
      const transfer = transfers.get(jobId);
      if (transfer) transfer.released = true;
    },
    problems,
    listeners,
    account,
    emit: (event, payload) => deliver({ event, payload }),
    states: managedStates,
    /** Replaces a command's answer with a function run in the page; it may return a promise or throw a code. */
    handle: (name, fn) => void (commands[name] = fn),
  };
  window.__QUILLMERE_IPC__ = {
    platform: scenario.platform ?? "Linux",
    post(message) {
      const copy = JSON.parse(JSON.stringify(message));
      const problem = check(copy);
      if (problem) {
        problems.push(problem);
        return;
      }
      seenIds.add(copy.id);
      requests.push(copy);
      setTimeout(async () => {
        const command = commands[copy.cmd];
        if (!command) return deliver({ id: copy.id, err: `Command ${copy.cmd} not found` });
        try {
          const ok = await command(copy.args, copy);
          deliver({ id: copy.id, ok: ok === undefined ? null : ok });
        } catch (error) {
          deliver({ id: copy.id, err: typeof error === "string" ? error : String(error) });
        }
      }, scenario.latencyMs ?? 5);
    },
  };
}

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
    get_news: () => catalog({ items: [], total: 0 }, null),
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
    problems,
    listeners,
    emit: (event, payload) => deliver({ event, payload }),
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
          const ok = await command(copy.args);
          deliver({ id: copy.id, ok: ok === undefined ? null : ok });
        } catch (error) {
          deliver({ id: copy.id, err: typeof error === "string" ? error : String(error) });
        }
      }, scenario.latencyMs ?? 5);
    },
  };
}

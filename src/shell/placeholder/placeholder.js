// A stand-in page until the front end is built: it shows that the page reaches the core through the shell's
// script interface, and offers the window controls a frameless window needs.
const ipc = window.__QUILLMERE_IPC__;
const pending = new Map();
let nextId = 1;

function call(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    ipc.post({ id, cmd, args });
  });
}

if (ipc) {
  ipc.receive = (message) => {
    if (typeof message.event === "string") {
      document.getElementById("events").textContent = `Last event: ${message.event}`;
      return;
    }
    const request = pending.get(message.id);
    if (!request) return;
    pending.delete(message.id);
    if ("err" in message) request.reject(message.err);
    else request.resolve(message.ok);
  };
  call("get_preferred_languages").then(
    (languages) => (document.getElementById("languages").textContent = languages.join(", ") || "none"),
    (error) => (document.getElementById("languages").textContent = String(error)),
  );
  for (const name of ["launcher://close-requested", "launcher://tray-restored"]) {
    call("plugin:event|listen", { event: name, target: { kind: "Any" } }).catch(() => {});
  }
  const bind = (id, cmd, args) => document.getElementById(id).addEventListener("click", () => call(cmd, args));
  bind("preset-1280", "set_window_preset", { preset: "1280" });
  bind("preset-fill", "set_window_preset", { preset: "fill" });
  bind("minimize", "minimize_window");
  bind("tray", "hide_to_tray");
  document.getElementById("titlebar").addEventListener("mousedown", (event) => {
    if (event.button === 0 && event.target.closest("button") === null) call("start_dragging").catch(() => {});
  });
}

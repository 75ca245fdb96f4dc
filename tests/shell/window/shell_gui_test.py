#!/usr/bin/env python3
"""End-to-end test of the launcher's window, driven through WebKitGTK's WebDriver.

Starts its own display (Xvfb), window manager (openbox), private D-Bus session, fake tray watcher and
WebKitWebDriver, launches the real program through the driver, and checks what the page and the window do.
Everything it starts is stopped at the end; every wait has a deadline, and the whole run has one too.

    shell_gui_test.py <program> <fake tray watcher> <artefact folder>
"""

import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

OVERALL_SECONDS = 240


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, timeout=15.0, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except Exception as error:  # the probe may fail until the thing is up
            last = error
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


def private_env(home, language, **extra):
    """The environment of a test's own user: everything under `home`, a fixed language, no accessibility bus and
    no compositing (Xvfb has no GPU). Creates the runtime folder."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "LANG": "C.UTF-8",
        "LANGUAGE": language,
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        **extra,
    }
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


def report(results):
    """Prints the tally of (name, passed, ...) results; the exit code of the run."""
    failed = [r for r in results if not r[1]]
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed", flush=True)
    return 1 if failed or not results else 0


def run_test(make, arguments, overall_seconds, usage):
    """A window test's entry: `arguments` paths on the command line (made absolute and passed to `make`), the
    whole run under an alarm of `overall_seconds`, and the report's exit code."""
    if len(sys.argv) != arguments + 1:
        print(usage)
        return 2
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("the whole run took too long")))
    signal.alarm(overall_seconds)
    return make(*(os.path.abspath(a) for a in sys.argv[1:])).run()


def start_desktop(processes, env):
    """A private display, session bus and window manager for a test's window; sets DISPLAY and the bus address
    in `env`."""
    read_fd, write_fd = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                    env, pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise Failure("Xvfb did not start")
    env["DISPLAY"] = ":" + number
    bus = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise Failure("dbus-daemon did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    processes.start(["openbox", "--sm-disable"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
        ["xprop", "-root"], env=env, capture_output=True, text=True, timeout=5).stdout)


class Processes:
    """Children started in their own process groups, stopped in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, argv, env, **kwargs):
        p = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.started):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=5)


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise Failure(f"WebDriver {method} {path}: {error.code} {error.read()[:500]!r}")

    def start(self, binary, args=()):
        options = {"binary": binary, "args": ["--automation", *args]}
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        value = self.request("POST", "/session", caps, timeout=60)
        self.session = value["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 15000, "pageLoad": 2000})

    def run(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def url(self):
        return self.request("GET", f"/session/{self.session}/url")

    def navigate(self, url):
        return self.request("POST", f"/session/{self.session}/url", {"url": url})

    def element(self, css):
        return self.request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})

    def frame(self, element):
        return self.request("POST", f"/session/{self.session}/frame", {"id": element})

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None


# Installed into the page once: records every message the core delivers, and keeps the page's own handler.
HOOK = """
const ipc = window.__QUILLMERE_IPC__;
if (!ipc) return false;
if (!window.__shellTest || window.__shellTest.ipc !== ipc) {
  const record = { ipc, messages: [], nextId: 900000 };
  const previous = ipc.receive;
  ipc.receive = (m) => { record.messages.push(m); if (typeof previous === 'function') previous(m); };
  window.__shellTest = record;
}
return true;
"""

CALL = """
const [cmd, args, done] = arguments;
const t = window.__shellTest;
const id = ++t.nextId;
try { t.ipc.post({ id, cmd, args }); } catch (e) { done({ thrown: String(e) }); return; }
const deadline = Date.now() + 10000;
(function poll() {
  const m = t.messages.find((x) => x.id === id && ('ok' in x || 'err' in x));
  if (m) done(m);
  else if (Date.now() > deadline) done({ timeout: true });
  else setTimeout(poll, 20);
})();
"""


class WindowTest:
    """What the window tests share: a private home and environment, the processes they start, the tally of
    their steps and the clean-up at the end. A test writes `steps()`, and `on_failure()` for what a failed
    step should leave beside its traceback."""

    def __init__(self, prefix, language, **extra_env):
        self.processes = Processes()
        self.results = []
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.env = private_env(self.home, language, **extra_env)
        self.driver = None

    def step(self, name, check):
        """Runs one check; whether it passed."""
        started = time.monotonic()
        try:
            detail = check()
        except Exception as error:
            self.results.append((name, False, str(error)))
            print(f"FAIL {name}: {error}", flush=True)
            traceback.print_exc()
            self.on_failure()
            return False
        self.results.append((name, True, ""))
        print(f"ok   {name} ({time.monotonic() - started:.1f} s){' ' + str(detail) if detail else ''}", flush=True)
        return True

    def on_failure(self):
        pass

    def close(self):
        """Stops what the test started and removes its home."""
        if self.driver:
            self.driver.stop()
        self.processes.stop_all()
        shutil.rmtree(self.home, ignore_errors=True)

    def run(self):
        try:
            self.steps()
        except Exception as error:
            self.results.append(("set-up", False, str(error)))
            traceback.print_exc()
        finally:
            self.close()
        return report(self.results)


class ShellTest(WindowTest):
    def __init__(self, program, watcher, artefacts):
        super().__init__("quillmere-shell-gui-", "zh_CN:en_US")
        self.program = program
        self.watcher_binary = watcher
        self.artefacts = artefacts
        self.install_recording_browser()
        self.wid = None
        self.tray_service = None

    # --- environment -------------------------------------------------------------------------------------

    def start_tray_watcher(self):
        self.watcher = self.processes.start([self.watcher_binary], self.env, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, text=True)
        if self.watcher.stdout.readline().strip() != "ready":
            raise Failure("the fake tray watcher did not start")
        self.registered = []
        threading.Thread(target=self.read_watcher, daemon=True).start()

    def read_watcher(self):
        for line in self.watcher.stdout:
            parts = line.split()
            if parts and parts[0] == "registered":
                self.registered.append(parts[1])

    def start_driver(self):
        port = free_port()
        self.processes.start(["WebKitWebDriver", f"--port={port}"], self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.driver = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: self.driver.request("GET", "/status", timeout=2).get("ready"))

    def start_other_origin(self):
        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<!doctype html><title>other</title><p>another origin</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=self.other.serve_forever, daemon=True).start()
        self.other_url = f"http://127.0.0.1:{self.other.server_address[1]}/"

    def install_recording_browser(self):
        """The default https handler of this session records what it is asked to open."""
        self.opened = os.path.join(self.home, "opened.txt")
        script = os.path.join(self.home, "record-url")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(script, 0o700)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "recording-browser.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={script} %u\n"
                    "MimeType=x-scheme-handler/https;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n")

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    # --- helpers -----------------------------------------------------------------------------------------

    def xprop_root(self):
        return subprocess.run(["xprop", "-root"], env=self.env, capture_output=True, text=True, timeout=5).stdout

    def geometry(self):
        out = subprocess.run(["xwininfo", "-id", self.wid], env=self.env, capture_output=True, text=True,
                             timeout=5).stdout
        info = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            info[key.strip()] = value.strip()
        return {"x": int(info["Absolute upper-left X"]), "y": int(info["Absolute upper-left Y"]),
                "width": int(info["Width"]), "height": int(info["Height"]), "map": info["Map State"]}

    def call(self, cmd, args=None):
        wait_for("the page's script interface", lambda: self.driver.run(HOOK))
        reply = self.driver.run_async(CALL, cmd, args or {})
        if reply.get("timeout") or "thrown" in reply:
            raise Failure(f"{cmd}: no reply ({reply})")
        return reply

    def messages(self):
        return self.driver.run("return window.__shellTest ? window.__shellTest.messages : [];")

    def events(self, name):
        return [m for m in self.messages() if m.get("event") == name]

    def screenshot(self, name):
        os.makedirs(self.artefacts, exist_ok=True)
        path = os.path.join(self.artefacts, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=20, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def expect(self, condition, message):
        if not condition:
            raise Failure(message)

    def state_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.brannic.quillmere", ".window-state.json")

    def program_pid(self):
        line = subprocess.run(["xprop", "-id", self.wid, "_NET_WM_PID"], env=self.env, capture_output=True,
                              text=True, timeout=5).stdout
        return int(line.split("=")[1])

    def terminate_program(self):
        pid = self.program_pid()
        os.kill(pid, signal.SIGTERM)
        wait_for("the program to end", lambda: not os.path.exists(f"/proc/{pid}") or
                 open(f"/proc/{pid}/stat").read().split()[2] == "Z")
        self.driver.stop()

    def launch(self):
        self.driver.start(self.program)
        wait_for("the entry page", lambda: self.driver.url().startswith("quillmere://app/"))
        wait_for("the page to finish loading", lambda: self.driver.run("return document.readyState") == "complete")
        wait_for("the page's script interface", lambda: self.driver.run(HOOK))

        def window_id():
            out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
            return next((line.split()[0] for line in out.splitlines() if line.endswith("Quillmere")), None)

        self.wid = wait_for("the window", window_id)

    def wm_state(self):
        return subprocess.run(["xprop", "-id", self.wid, "WM_STATE"], env=self.env, capture_output=True, text=True,
                              timeout=5).stdout

    # --- checks ------------------------------------------------------------------------------------------

    def check_page_loads_from_the_application_origin(self):
        url = wait_for("the entry page", lambda: (u := self.driver.url()).startswith("quillmere://app/") and u)
        wait_for("the page to finish loading", lambda: self.driver.run("return document.readyState") == "complete")
        wait_for("the page's script interface", lambda: self.driver.run(HOOK))
        state = self.driver.run("""
          return { origin: location.origin, secure: window.isSecureContext, platform: window.__QUILLMERE_IPC__.platform,
                   scripts: [...document.scripts].map((s) => s.src) };""")
        self.expect(state["secure"], f"the application origin is not a secure context: {state}")
        self.expect(state["platform"] == "Linux", f"platform is {state['platform']!r}")
        self.expect(state["scripts"] and all(s.startswith("quillmere://app/") for s in state["scripts"]),
                    f"scripts did not load from the application origin: {state['scripts']}")
        headers = self.driver.run_async("""
          const done = arguments[0];
          fetch('/index.html').then((r) => done({ status: r.status, type: r.headers.get('content-type'),
            csp: r.headers.get('content-security-policy'), acao: r.headers.get('access-control-allow-origin') }),
            (e) => done({ error: String(e) }));""")
        self.expect(headers.get("status") == 200 and (headers.get("type") or "").startswith("text/html"), f"{headers}")
        csp = headers.get("csp") or ""
        self.expect("script-src 'self' 'sha256-" in csp and "frame-ancestors 'none'" in csp, f"policy: {csp!r}")
        self.expect(headers.get("acao") == "quillmere://app", f"allow-origin: {headers.get('acao')!r}")
        # The page reaches the service only through the core: a fetch to its origin is refused by the policy.
        service = csp.split("frame-src ")[1].split(";")[0].strip()
        refused = self.driver.run_async("""
          const [url, done] = arguments;
          let violated = null;
          document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
          fetch(url).then(() => done({ fetched: true, violated }),
                          () => setTimeout(() => done({ fetched: false, violated }), 100));""", service + "/api/probe")
        self.expect(not refused["fetched"] and refused["violated"] == "connect-src", f"fetch to the service: {refused}")
        # When the front end's build is what the program embeds, it boots in the window and settles its catalog
        # (from the core, or its seed when no service answers).
        dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "frontend", "dist", "index.html")
        if os.path.exists(dist):
            synced = wait_for("the front end to boot and settle its catalog", lambda: self.driver.run(
                "const s = document.querySelector('.launcher-shell'); return s && s.dataset.sync && s.dataset.source"),
                timeout=45.0)
            self.expect(synced in ("live", "seed", "cache"), f"the front end's catalog source is {synced!r}")
        return url

    def check_commands_get_their_replies(self):
        r = self.call("get_preferred_languages")
        self.expect(r.get("ok") == ["zh-CN", "en-US"], f"get_preferred_languages: {r}")
        r = self.call("set_managed_demo_version", {"version": 300})
        self.expect("invalid args `version`" in str(r.get("err")), f"u8 decoding: {r}")
        r = self.call("no_such_command_here")
        self.expect(r.get("err") == "Command no_such_command_here not found", f"unknown command: {r}")
        # Requests the core's JSON reader refuses still get their one reply.
        deep = 0
        for _ in range(200):
            deep = [deep]
        r = self.call("get_preferred_languages", {"deep": deep})
        self.expect(str(r.get("err", "")).startswith("invalid request: "), f"nesting beyond the limit: {r}")
        r = self.call("plugin:window|minimize")
        self.expect(r.get("err") == "Command plugin:window|minimize not allowed by ACL", f"ACL: {r}")
        r = self.call("plugin:window|is_visible")
        self.expect(r.get("err") == "Command plugin:window|is_visible not found", f"granted, not offered: {r}")
        r = self.call("plugin:opener|open_url", {"url": "https://example.com/"})
        self.expect(r.get("err") == "Not allowed to open url https://example.com/", f"opener scope: {r}")
        r = self.call("plugin:window-state|filename")
        self.expect(r.get("ok") == ".window-state.json", f"window-state filename: {r}")
        for name in ("launcher://close-requested", "launcher://tray-restored"):
            r = self.call("plugin:event|listen", {"event": name, "target": {"kind": "Any"}})
            self.expect(isinstance(r.get("ok"), int), f"listen: {r}")

    def check_links_open_through_the_checked_opener(self):
        allowed = "https://discord.gg/quillmere"
        r = self.call("plugin:opener|open_url", {"url": allowed})
        self.expect(r.get("ok", "missing") is None, f"open_url: {r}")
        wait_for("the handler to get the address", lambda: allowed in self.opened_urls())
        # A link with a new-window target goes to the opener too, and the page stays where it is.
        store = "https://store.playstation.com/en-us/concept/10000"
        self.driver.run("""
          const a = document.createElement('a');
          a.href = arguments[0]; a.target = '_blank'; a.textContent = 'store';
          document.body.appendChild(a); a.click(); a.remove();""", store)
        wait_for("the link to reach the handler", lambda: store in self.opened_urls())
        # Project pages go through the launcher's own command and its address rules.
        r = self.call("open_github_project_page", {"url": "https://github.com/owner/project/wiki/"})
        self.expect(r.get("err") == "invalid-project-url", f"project page: {r}")
        self.expect(self.driver.url().startswith("quillmere://app/"), "the page navigated away")

    def check_folder_picker_does_not_block(self):
        self.driver.run_async("""
          const done = arguments[0];
          window.__picked = 'pending';
          const t = window.__shellTest; const id = 880001;
          t.ipc.post({ id, cmd: 'plugin:dialog|open', args: { options: { title: 'Pick a folder', directory: true,
                       defaultPath: '/tmp', canCreateDirectories: true } } });
          done(true);""")

        def picker():
            out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
            return next((line.split()[0] for line in out.splitlines() if line.endswith("Pick a folder")), None)

        dialog = wait_for("the folder picker", picker)
        # While it is open the page and the core go on answering.
        r = self.call("get_preferred_languages")
        self.expect("ok" in r, f"a command while the picker is open: {r}")
        subprocess.run(["wmctrl", "-i", "-c", dialog], env=self.env, timeout=5, check=True)
        reply = wait_for("the picker's reply", lambda: next((m for m in self.messages() if m.get("id") == 880001), None))
        self.expect(reply.get("ok", "missing") is None, f"a dismissed picker answers null: {reply}")

    def check_inline_script_without_hash_does_not_run(self):
        r = self.driver.run_async("""
          const done = arguments[0];
          let violated = null;
          document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
          window.__inlineRan = false;
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(s);
          setTimeout(() => done({ ran: window.__inlineRan, violated }), 500);""")
        self.expect(r["ran"] is False, "an inline script without its hash ran")
        self.expect(r["violated"] and r["violated"].startswith("script-src"), f"no script-src violation: {r}")

    def check_close_request_is_cancelled_and_reported(self):
        before = len(self.events("launcher://close-requested"))
        subprocess.run(["wmctrl", "-i", "-c", self.wid], env=self.env, timeout=5, check=True)
        wait_for("launcher://close-requested", lambda: len(self.events("launcher://close-requested")) > before)
        time.sleep(0.5)
        self.expect(self.geometry()["map"] == "IsViewable", "the window did not stay open after a close request")

    def check_window_presets(self):
        def placed(width, height, x, y):
            return wait_for(f"{width}x{height}+{x}+{y}", lambda: (g := self.geometry()) and
                            (g["width"], g["height"], g["x"], g["y"]) == (width, height, x, y) and g, timeout=10)

        r = self.call("set_window_preset", {"preset": "fill"})
        self.expect(r.get("ok", "missing") is None, f"fill: {r}")
        placed(1920, 1080, 0, 0)
        r = self.call("set_window_preset", {"preset": "1440"})
        self.expect(r.get("ok", "missing") is None, f"1440: {r}")
        placed(1440, 810, 240, 135)
        r = self.call("set_window_preset", {"preset": "1280"})
        placed(1280, 720, 320, 180)
        r = self.call("set_window_preset", {"preset": "Fill"})
        self.expect(r.get("err") == "invalid-window-preset", f"Fill: {r}")
        r = self.call("set_window_preset", {})
        self.expect(str(r.get("err", "")).startswith("invalid args `preset` for command `set_window_preset`"), f"{r}")

    def check_tray_restores_a_hidden_window(self):
        service = wait_for("the tray item to register", lambda: self.registered and self.registered[-1])
        r = self.call("hide_to_tray")
        self.expect(r.get("ok", "missing") is None, f"hide_to_tray: {r}")
        wait_for("the window to hide", lambda: self.geometry()["map"] == "IsUnMapped")
        before = len(self.events("launcher://tray-restored"))
        # A secondary click and the menu request do nothing.
        for method in ("SecondaryActivate", "ContextMenu"):
            subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                            "--method", f"org.kde.StatusNotifierItem.{method}", "0", "0"], env=self.env, timeout=5,
                           check=True, stdout=subprocess.DEVNULL)
        time.sleep(0.5)
        self.expect(self.geometry()["map"] == "IsUnMapped", "a secondary click restored the window")
        subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
                        "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"], env=self.env, timeout=5,
                       check=True, stdout=subprocess.DEVNULL)
        wait_for("the window to come back", lambda: self.geometry()["map"] == "IsViewable")
        wait_for("launcher://tray-restored", lambda: len(self.events("launcher://tray-restored")) > before)

    def check_focus_of_the_visible_window_reports_tray_restored(self):
        r = self.call("minimize_window")
        self.expect(r.get("ok", "missing") is None, f"minimize_window: {r}")
        wait_for("the window to be minimised", lambda: "Iconic" in self.wm_state())
        before = len(self.events("launcher://tray-restored"))
        subprocess.run(["wmctrl", "-i", "-a", self.wid], env=self.env, timeout=5, check=True)
        wait_for("launcher://tray-restored", lambda: len(self.events("launcher://tray-restored")) > before)

    def check_new_windows_are_refused(self):
        def windows():
            return subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
        before = windows()
        opened = self.driver.run("""
          const w = window.open(arguments[0], '_blank');
          const a = document.createElement('a');
          a.href = arguments[0]; a.target = '_blank'; document.body.appendChild(a); a.click(); a.remove();
          return w === null;""", self.other_url)
        time.sleep(1.0)
        self.expect(opened, "window.open gave a window")
        self.expect(windows() == before, f"a new window appeared:\n{windows()}")
        self.expect(self.other_url not in self.opened_urls(), "a link outside the allow-list was opened")
        self.expect(self.driver.url().startswith("quillmere://app/"), f"navigated away to {self.driver.url()}")

    def check_other_origins_get_no_reply(self):
        # A top-level navigation off the application origin is refused.
        try:
            self.driver.request("POST", f"/session/{self.driver.session}/url", {"url": self.other_url}, timeout=10)
        except Exception:
            pass  # the driver may report the refused load, or give up waiting for it
        time.sleep(1.0)
        self.expect(self.driver.url().startswith("quillmere://app/"), f"navigated away to {self.driver.url()}")
        # A frame of another (opaque) origin inside the page has no script interface, and what it posts to
        # the message handler is refused without a reply.
        wait_for("the page's script interface", lambda: self.driver.run(HOOK))
        self.driver.run("""
          const f = document.createElement('iframe');
          f.id = 'foreign'; f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>foreign</p>';
          document.body.appendChild(f);""")
        frame = wait_for("the foreign frame", lambda: self.driver.element("#foreign"))
        self.driver.frame(frame)
        seen = self.driver.run("""
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmere;
          const forged = (token) => JSON.stringify({ token, id: 777001, cmd: 'minimize_window', args: {} });
          let posted = false;
          if (h) { h.postMessage(forged(undefined)); h.postMessage(forged('0'.repeat(48))); posted = true; }
          let parentIpc = 'blocked';
          try { parentIpc = typeof window.parent.__QUILLMERE_IPC__; } catch (e) {}
          return { ownIpc: typeof window.__QUILLMERE_IPC__, origin: String(window.origin), posted, parentIpc };""")
        self.driver.frame(None)
        self.expect(seen["ownIpc"] == "undefined", f"the foreign frame has the script interface: {seen}")
        self.expect(seen["parentIpc"] == "blocked", f"the foreign frame reached the page's interface: {seen}")
        time.sleep(1.0)
        replies = [m for m in self.messages() if m.get("id") == 777001]
        self.expect(not replies, f"the foreign frame got a reply: {replies}")
        self.expect(self.geometry()["map"] == "IsViewable", "a forged message minimised the window")
        return seen

    def check_reload_keeps_the_bridge(self):
        self.driver.run("location.reload();")
        time.sleep(1.0)
        wait_for("the reloaded page", lambda: self.driver.run("return document.readyState") == "complete")
        r = self.call("get_preferred_languages")
        self.expect(r.get("ok") == ["zh-CN", "en-US"], f"after reload: {r}")

    def check_termination_saves_the_position(self):
        self.driver.run("localStorage.setItem('shell-test', 'kept');")
        self.terminate_program()
        with open(self.state_path()) as f:
            state = json.load(f)
        self.expect(state["main"]["x"] == 320 and state["main"]["y"] == 180, f"saved state: {state}")

    def write_state(self, x, y):
        with open(self.state_path(), "w") as f:
            json.dump({"main": {"width": 1280, "height": 720, "x": x, "y": y, "prev_x": x, "prev_y": y,
                                "maximized": False, "visible": True, "decorated": False, "fullscreen": False},
                       "other": {"x": 1}}, f)

    def check_saved_position_is_restored(self):
        self.write_state(100, 50)
        self.launch()
        g = wait_for("the saved position", lambda: (g := self.geometry()) and (g["x"], g["y"]) == (100, 50) and g)
        stored = self.driver.run("return localStorage.getItem('shell-test');")
        self.expect(stored == "kept", f"page storage did not persist: {stored!r}")
        self.terminate_program()
        with open(self.state_path()) as f:
            state = json.load(f)
        self.expect(state.get("other") == {"x": 1}, f"another window's entry was lost: {state}")

    def check_position_off_every_monitor_is_ignored_and_no_tray_host_minimises(self):
        self.watcher.terminate()
        self.watcher.wait(timeout=5)
        self.write_state(5000, 4000)
        self.launch()
        time.sleep(0.5)
        g = self.geometry()
        self.expect((g["x"], g["y"]) == (320, 180), f"an off-screen position was applied: {g}")
        r = self.call("hide_to_tray")
        self.expect(r.get("ok", "missing") is None, f"hide_to_tray: {r}")
        wait_for("the window to be minimised", lambda: "Iconic" in self.wm_state())
        r = self.call("restore_window")
        self.expect(r.get("ok", "missing") is None, f"restore_window: {r}")
        wait_for("the window to come back", lambda: self.geometry()["map"] == "IsViewable")

    def check_exit_launcher_ends_the_program(self):
        pid = self.program_pid()
        try:
            self.driver.run("setTimeout(() => window.__shellTest.ipc.post({ id: 990001, cmd: 'exit_launcher', args: {} }));")
        except Failure:
            pass  # the program may be gone before the driver hears back
        wait_for("the program to end", lambda: not os.path.exists(f"/proc/{pid}") or
                 open(f"/proc/{pid}/stat").read().split()[2] == "Z")
        self.driver.stop()
        with open(self.state_path()) as f:
            state = json.load(f)
        self.expect((state["main"]["x"], state["main"]["y"]) == (320, 180), f"saved state: {state}")

    def check_startup_failures(self):
        cases = [
            ({k: v for k, v in self.env.items() if k not in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME")},
             "local data folder"),
            ({k: v for k, v in self.env.items() if k != "DISPLAY"}, "display"),
        ]
        for env, reason in cases:
            p = subprocess.run([self.program], env=env, capture_output=True, text=True, timeout=30)
            self.expect(p.returncode == 101, f"without a {reason}: exit code {p.returncode}, {p.stderr!r}")
            self.expect(p.stderr.startswith("run Quillmere"), f"without a {reason}: {p.stderr!r}")

    def start_fake_service(self):
        """The maker's service on loopback, serving a small catalog cut from the front end's seed documents."""
        binary = os.path.join(os.path.dirname(self.program), "quillmere-fake-service")
        seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "frontend", "src", "catalog", "seed")
        fixtures = os.path.join(self.home, "service")
        os.makedirs(fixtures)
        self.service_builds = {}
        for lang in ("zh", "en"):
            with open(os.path.join(seeds, f"{lang}.json")) as f:
                document = json.load(f)
            document.update(stale=False, snapshotId=f"window-test-{lang}", builds=document["builds"][:5])
            self.service_builds[lang] = [b["name"] for b in document["builds"]]
            with open(os.path.join(fixtures, f"bootstrap-{lang}.json"), "w") as f:
                json.dump(document, f)
        with open(os.path.join(fixtures, "news-feed.json"), "w") as f:
            json.dump({"items": None, "total": 0}, f)
        service = self.processes.start([binary, "--port", "0", "--scenario", "catalog", "--fixtures", fixtures,
                                        "--until-stdin-closes"], self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        origin = service.stdout.readline().strip()
        if not origin.startswith("https://"):
            raise Failure(f"the fake service did not start: {origin!r}")
        threading.Thread(target=lambda: [None for _ in service.stdout], daemon=True).start()
        return origin

    def check_home_screen_and_build_library_against_the_service(self):
        dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "frontend", "dist", "index.html")
        if not os.path.exists(dist):
            return "skipped: the program embeds no front-end build (run npm run build in frontend/ first)"
        origin = self.start_fake_service()
        self.driver.start(self.program, ["--service-origin", origin])
        wait_for("the page to finish loading", lambda: self.driver.run("return document.readyState") == "complete")
        state = wait_for("the catalog to settle", lambda: self.driver.run(
            "const s = document.querySelector('.launcher-shell'); return s && s.dataset.sync && [s.dataset.source, s.dataset.sync]"),
            timeout=45.0)
        self.expect(state[0] == "live" and state[1] in ("synced", "revalidated"), f"the catalog came from {state}")
        home = self.driver.run("""
          const q = (c) => !!document.querySelector(c);
          return { stage: q('.stage-viewport'), news: document.querySelectorAll('.news-rows > li').length,
                   rail: document.querySelectorAll('.right-utility-rail button').length, console: q('[data-primary-cta]'),
                   lang: document.documentElement.lang, build: document.querySelector('.console-build')?.textContent };""")
        self.expect(home["stage"] and home["console"] and home["rail"] == 6 and home["news"] == 4, f"home screen: {home}")
        self.expect(home["lang"] == "zh-Hans", f"page language: {home['lang']!r}")
        time.sleep(1.0)
        print("screenshot:", self.screenshot("shell-home.png"), flush=True)
        self.driver.run("document.querySelector('.right-utility-rail button').click();")
        names = wait_for("the build library to list the service's builds", lambda: self.driver.run("""
          const d = document.getElementById('builds-dialog');
          return d && d.open && [...d.querySelectorAll('.build-list strong')].map((e) => e.textContent);"""))
        self.expect(names == self.service_builds["zh"], f"listed {names}, served {self.service_builds['zh']}")
        focused = self.driver.run("return document.activeElement && document.activeElement.id")
        self.expect(focused == "builds-tab-compare", f"focus in the library: {focused!r}")
        time.sleep(0.5)
        print("screenshot:", self.screenshot("shell-build-library.png"), flush=True)
        self.driver.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        wait_for("the library to close", lambda: self.driver.run("return !document.getElementById('builds-dialog')"))
        self.driver.stop()
        return f"{len(names)} builds from {origin}"

    # --- run ---------------------------------------------------------------------------------------------

    def close(self):
        if hasattr(self, "other"):
            self.other.shutdown()
        super().close()

    def steps(self):
        start_desktop(self.processes, self.env)
        self.start_tray_watcher()
        self.start_other_origin()
        self.start_driver()
        self.driver.start(self.program)
        self.step("the page loads from the application origin", self.check_page_loads_from_the_application_origin)
        out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True, timeout=5).stdout
        self.wid = next(line.split()[0] for line in out.splitlines() if line.endswith("Quillmere"))
        time.sleep(1.0)
        print("screenshot:", self.screenshot("shell-window.png"), flush=True)
        g = self.geometry()
        self.step("the window opens frameless at 1280x720, centred",
                  lambda: self.expect((g["width"], g["height"], g["x"], g["y"]) == (1280, 720, 320, 180), f"{g}"))
        self.step("commands from the page get their replies", self.check_commands_get_their_replies)
        self.step("an inline script without its hash does not run", self.check_inline_script_without_hash_does_not_run)
        self.step("links open through the checked opener", self.check_links_open_through_the_checked_opener)
        self.step("the folder picker does not block", self.check_folder_picker_does_not_block)
        self.step("a close request yields the event and the window stays", self.check_close_request_is_cancelled_and_reported)
        self.step("the window commands move and size the window", self.check_window_presets)
        self.step("the tray restores a hidden window", self.check_tray_restores_a_hidden_window)
        self.step("focus of the visible window reports tray-restored",
                  self.check_focus_of_the_visible_window_reports_tray_restored)
        self.step("new windows are refused", self.check_new_windows_are_refused)
        self.step("a page from another origin gets no reply", self.check_other_origins_get_no_reply)
        self.step("a reloaded page keeps its bridge", self.check_reload_keeps_the_bridge)
        self.step("termination saves the window position", self.check_termination_saves_the_position)
        self.step("a saved position and page storage come back", self.check_saved_position_is_restored)
        self.step("an off-screen position is ignored; without a tray host, hiding minimises",
                  self.check_position_off_every_monitor_is_ignored_and_no_tray_host_minimises)
        self.step("exit_launcher ends the program and saves the position", self.check_exit_launcher_ends_the_program)
        self.step("start-up failures exit with 101", self.check_startup_failures)
        self.step("the home screen shows and the build library opens against the fake service",
                  self.check_home_screen_and_build_library_against_the_service)


def main():
    return run_test(ShellTest, 3, OVERALL_SECONDS, __doc__)


if __name__ == "__main__":
    sys.exit(main())

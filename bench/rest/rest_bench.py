#!/usr/bin/env python3
"""What the launcher costs while nobody uses it, and what it keeps after use.

    rest_bench.py <quillmere> <reference program> <fake service> [--settle S] [--measure S] [--after-walk S]

Quiet at rest: the program starts on its own Xvfb display (with a window manager, so its window has the focus
as a player's would) against the loopback fake service, with a private home and default settings. After its
first paint it settles on the home screen, then the CPU time (user + system, from /proc) of the program and
all its web processes is taken over the measured window, as a share of one core. Beside it: the same run with
the static wallpaper, and a bare GTK + WebKitGTK program that shows an empty page.

Memory after use: a fresh start under WebDriver settles on the home screen and its proportional set size (PSS,
smaps_rollup) is summed over the program and its web processes; then every view is opened once and closed,
and after a wait with no view open the sum is taken again.

For comparison it also takes the animated home while a player is at the window (the pointer moves over the
news panel every 5 s), where the wallpaper's lights drift; that figure has no limit.

Prints the figures and two pass lines; exits 1 when either fails, 2 when a run could not be made.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the window tests' helpers are imported from the source tree; leave no cache
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "shell", "window"))
from shell_gui_test import Failure, Processes, WebDriver, free_port, private_env, start_desktop, wait_for  # noqa: E402

REST_LIMIT = 2.0  # % of one core for the animated home
MEMORY_LIMIT = 1.3  # idle PSS after the walk against the fresh start

# Every dialog the home screen opens, and the build library once per tab.
WALK = [("builds", "compare"), ("builds", "projects"), ("builds", "local"), ("builds", "reference"),
        ("fit", None), ("account", None), ("settings", None), ("atlas", None), ("official", None),
        ("tasks", None), ("detail", None), ("close", None), ("map", None), ("packages", None)]
# The news detail of a built-in story, for a catalog without news.
STORY = {"slug": "rest-bench", "title": "Tidewright notes", "category": "", "categoryCode": "", "publishedAt": "",
         "coverURL": "/posters/news-driver.jpg", "webURL": "", "summary": "A story shown while the views are walked."}


def process_tree(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(name))
    tree = [root]
    for pid in tree:
        tree.extend(children.get(pid, []))
    return tree


def cpu_ticks(pids):
    """utime + stime of each process that still exists, by pid."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks[pid] = int(fields[11]) + int(fields[12])
    return ticks


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_mb(pids):
    """The summed PSS and its anonymous part, in MB. The file-backed rest (the libraries) also depends on how
    many other processes on the machine map the same files."""
    total = anon = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                    elif line.startswith("Pss_Anon:"):
                        anon += int(line.split()[1])
        except OSError:
            pass
    return total / 1024, anon / 1024


class Session:
    """One private desktop (display, bus, window manager) with the fake service; everything it started is
    stopped by `close`."""

    def __init__(self, service):
        self.processes = Processes()
        self.home = tempfile.mkdtemp(prefix="quillmere-rest-bench-")
        self.env = private_env(self.home, "en_US")
        # The program decides how it renders; the window tests' override would hide that choice.
        del self.env["WEBKIT_DISABLE_COMPOSITING_MODE"]
        start_desktop(self.processes, self.env)
        fake = self.processes.start([service, "--scenario", "catalog"], self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        self.origin = fake.stdout.readline().strip()
        if not self.origin.startswith("https://"):
            raise Failure(f"the fake service did not start ({self.origin!r})")
        self.driver = None

    def program_args(self):
        return ["--service-origin", self.origin]

    def start_plain(self, argv):
        """Starts a program that reports its first paint; its pid once it has."""
        p = self.processes.start(argv, self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            if "first-paint" in line:
                return p
        raise Failure(f"{argv[0]} never reported its first paint")

    def stop(self, p):
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=10)

    def focused(self):
        out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=self.env, capture_output=True,
                             text=True, timeout=5).stdout
        return "window id" in out and not out.rstrip().endswith("0x0")

    def start_driven(self, program):
        port = free_port()
        self.processes.start(["WebKitWebDriver", f"--port={port}"], self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.driver = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: self.driver.request("GET", "/status", timeout=2).get("ready"))
        self.driver.start(program, self.program_args())
        wait_for("the page's store", lambda: self.driver.run("return !!window.__QUILLMERE_TEST__"), 60)
        wait_for("the home screen's wallpaper", lambda: self.driver.run(
            "return document.querySelector('.stage-viewport')?.dataset.decoded === 'true'"), 60)
        driver_pid = self.processes.started[-1].pid
        programs = [p for p in process_tree(driver_pid) if command_name(p) == "quillmere"]
        if not programs:
            raise Failure("the program under WebDriver was not found")
        return programs[0]

    def stop_driven(self):
        if self.driver:
            self.driver.stop()
            self.driver = None

    def close(self):
        self.stop_driven()
        self.processes.stop_all()
        subprocess.run(["rm", "-rf", self.home], check=False)


def nudge_pointer(session, seconds):
    """Moves the pointer a little over the news panel (away from the wallpaper's parallax) every 5 s, as a
    player at the window would now and then."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "quillmere"], env=session.env,
                           capture_output=True, text=True, timeout=10).stdout.split()
    if not found:
        raise Failure("the program's window was not found")
    end = time.monotonic() + seconds
    step = 0
    while time.monotonic() < end:
        subprocess.run(["xdotool", "mousemove", "--window", found[0], str(150 + step % 2), "640"], env=session.env,
                       timeout=10, check=False)
        step += 1
        time.sleep(min(5, max(0, end - time.monotonic())))


def cpu_share(session, p, settle, measure, present=False):
    """% of one core used by `p` and its descendants over `measure` seconds, after `settle` seconds; with
    `present`, the pointer moves now and then all along."""
    if present:
        nudge_pointer(session, settle)
    else:
        time.sleep(settle)
    pids = process_tree(p.pid)
    before = cpu_ticks(pids)
    started = time.monotonic()
    if present:
        nudge_pointer(session, measure)
    else:
        time.sleep(measure)
    after = cpu_ticks(process_tree(p.pid))
    elapsed = time.monotonic() - started
    hz = os.sysconf("SC_CLK_TCK")
    parts = {}
    for pid, t in after.items():
        name = command_name(pid)
        parts[name] = parts.get(name, 0.0) + 100.0 * (t - before.get(pid, t)) / hz / elapsed
    return sum(parts.values()), parts


def rest_run(service, argv, settle, measure, prepare=None, present=False):
    session = Session(service)
    try:
        if prepare:
            prepare(session)
        p = session.start_plain(argv + (session.program_args() if "quillmere" in os.path.basename(argv[0]) else []))
        total, parts = cpu_share(session, p, settle, measure, present)
        focused = session.focused()
        session.stop(p)
        return total, parts, focused
    finally:
        session.close()


def choose_static_wallpaper(program):
    def prepare(session):
        session.start_driven(program)
        ok = session.driver.run(
            "return window.__QUILLMERE_TEST__.store.getState().setPreference('parallaxEnabled', false);")
        if not ok:
            raise Failure("the static wallpaper setting was not saved")
        session.stop_driven()
    return prepare


def memory_run(service, program, settle, after_walk):
    session = Session(service)
    try:
        pid = session.start_driven(program)
        time.sleep(settle)
        fresh = pss_mb(process_tree(pid))
        run = session.driver.run
        for name, tab in WALK:
            if not run("const s = window.__QUILLMERE_TEST__.store.getState();"
                "if (arguments[0] !== 'detail') s.openModal(arguments[0], arguments[1] ?? undefined);"
                "else s.showDetail(s.publishedNews?.[0] ?? s.bootstrap?.newsHighlights?.[0] ?? arguments[2]);"
                "return true;",
                name, tab, STORY):
                raise Failure(f"the {name} view could not be opened")
            wait_for(f"the {name} view", lambda: run("return !!document.querySelector('dialog[open]');"), 20)
            time.sleep(2)  # its pictures and requests
            run("const s = window.__QUILLMERE_TEST__.store.getState();"
                "for (const m of [...s.modals].reverse()) window.__QUILLMERE_TEST__.store.getState().closeModal(m.id);")
            wait_for(f"the {name} view to close", lambda: run(
                "return window.__QUILLMERE_TEST__.store.getState().modals.length === 0 && !document.querySelector('dialog[open]');"), 20)
        time.sleep(after_walk)
        used = pss_mb(process_tree(pid))
        return fresh, used
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("reference")
    parser.add_argument("service")
    parser.add_argument("--settle", type=float, default=30, help="seconds on the home screen before measuring")
    parser.add_argument("--measure", type=float, default=30, help="seconds of CPU time measured")
    parser.add_argument("--after-walk", type=float, default=60, help="seconds idle after the walk")
    args = parser.parse_args()
    program, reference, service = (os.path.abspath(p) for p in (args.program, args.reference, args.service))
    try:
        animated = rest_run(service, [program, "--report-first-paint"], args.settle, args.measure)
        still = rest_run(service, [program, "--report-first-paint"], args.settle, args.measure,
                         choose_static_wallpaper(program))
        bare = rest_run(service, [reference], args.settle, args.measure)
        used_now = rest_run(service, [program, "--report-first-paint"], args.settle, args.measure, present=True)
        fresh, used = memory_run(service, program, args.settle, args.after_walk)
    except Failure as error:
        print(f"rest_bench: {error}", file=sys.stderr)
        return 2

    print(f"CPU at rest, % of one core over {args.measure:.0f} s after {args.settle:.0f} s on the home screen "
          "(in use: the pointer moves every 5 s)")
    for label, (total, parts, focused) in (("animated home", animated), ("static wallpaper", still),
                                           ("bare WebKitGTK page", bare),
                                           ("animated, in use", used_now)):
        detail = ", ".join(f"{name} {share:.2f}" for name, share in sorted(parts.items()) if share >= 0.005)
        print(f"  {label:19s} {total:6.2f}   ({detail or 'no process used any'}; window "
              f"{'focused' if focused else 'NOT focused'})")
    print("memory after use, proportional set of the program and its web processes")
    (fresh, fresh_anon), (used, used_anon) = fresh, used
    print(f"  fresh start {fresh:7.1f} MB   after every view and {args.after_walk:.0f} s idle {used:7.1f} MB   "
          f"ratio {used / fresh:.2f}")
    print(f"  of which anonymous {fresh_anon:7.1f} MB  and {used_anon:7.1f} MB            "
          f"ratio {used_anon / fresh_anon:.2f}")
    rest_ok = animated[0] <= REST_LIMIT
    memory_ok = used <= MEMORY_LIMIT * fresh
    print(f"{'PASS' if rest_ok else 'FAIL'} animated home ≤ {REST_LIMIT:g}% of a core ({animated[0]:.2f}%)")
    print(f"{'PASS' if memory_ok else 'FAIL'} idle memory after use ≤ {MEMORY_LIMIT:g}x the fresh start "
          f"({used / fresh:.2f}x)")
    return 0 if rest_ok and memory_ok else 1


if __name__ == "__main__":
    sys.exit(main())

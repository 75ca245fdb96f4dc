#!/usr/bin/env python3
"""Every view and dialog of the launcher in the real window (WebKitGTK, 1280 x 720), in English and Chinese.

Sets up what the whole-program test sets up (a private display, the fake service with one managed build, the
real program), installs the build, runs and stops it once and backs up its save, so that the packages, the run
history and the saves have something to show. Then, in each language, opens every view and dialog state from
the home screen, checks that no text of it is cut or wraps where it is laid out on one line (the same check the
Chromium suites run), and keeps a screenshot of the window for review. With the keyboard it walks one lap of the
home screen's Tab stops (each visible, with its focus ring, inside the window, in the layout's order) and reaches
the library's main action within ten presses.

    views_gui_test.py <program> <fake service> <repository root> <artefact folder>
"""

import json
import os
import sys
import time

sys.dont_write_bytecode = True  # the shared helpers are imported from the source tree; leave no cache there
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_e2e_test  # noqa: E402
from program_e2e_test import BUILD_ID, ProgramTest  # noqa: E402
from shell_gui_test import Failure, free_port, run_test, start_desktop, wait_for  # noqa: E402

OVERALL_SECONDS = 280

# The element a step of a view's opening names: a selector, with the text of the button after a "|" where the
# selector alone is not enough. Waits for it to appear; answers null when it does not.
FIND = """
const [step, done] = arguments;
const [css, label] = step.split('|');
const find = () => [...document.querySelectorAll(css)]
  .find((e) => e.getClientRects().length > 0 && (label === undefined || e.textContent.trim() === label));
const deadline = Date.now() + 10000;
(function next() {
  const el = find();
  if (el) { el.scrollIntoView({ block: 'nearest' }); done(el); }
  else if (Date.now() > deadline) done(null);
  else setTimeout(next, 50);
})();
"""

# Closes every open dialog from the top one down, with the Escape key as a player would.
CLOSE_ALL = """
const done = arguments[0];
const deadline = Date.now() + 10000;
(function next() {
  const open = [...document.querySelectorAll('dialog[open]')];
  if (open.length === 0) return done(true);
  if (Date.now() > deadline) return done(false);
  const top = open[open.length - 1];
  const target = top.contains(document.activeElement) ? document.activeElement : top;
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  setTimeout(next, 150);
})();
"""

# The focused element: its name, whether it draws a focus ring (its own outline or a part's) and where it is.
FOCUSED = """
const done = arguments[0];
const el = document.activeElement;
if (!el || el === document.body) return done(null);
// A ring that fades in is judged once its fade has ended.
const fades = document.getAnimations().filter((a) => a.effect?.target instanceof Element &&
  (el === a.effect.target || el.contains(a.effect.target)) && a.effect.getTiming().iterations !== Infinity);
Promise.all(fades.map((a) => a.finished.catch(() => {}))).then(() => {
const drawn = (node) => {
  const s = getComputedStyle(node);
  return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1 && s.visibility !== 'hidden' && parseFloat(s.opacity) > 0;
};
const box = el.getBoundingClientRect();
const ring = drawn(el) || [...el.querySelectorAll('*')].some(drawn);
const covered = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
done({ name: el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.tagName, ring,
        inside: box.width > 0 && box.height > 0 && box.left >= 0 && box.top >= 0 && box.right <= innerWidth + 1 &&
                box.bottom <= innerHeight + 1,
        shown: !!covered && (covered === el || el.contains(covered) || covered.contains(el)) });
});
"""

RAIL = ".right-utility-rail button"


def views(en):
    """Each view: its name, the clicks that open it from the home screen and the selector it is ready at."""
    backups = "Saves and backups" if en else "存档与备份"
    packages = [RAIL, "#builds-dialog .build-list li button[aria-pressed=true]",
                "#builds-dialog button|" + ("Manage this build" if en else "管理此构建")]
    return [
        ("home", [], ".launch-console [data-primary-cta]"),
        ("library", [RAIL], "#builds-dialog .build-details"),
        ("this-pc", [f"{RAIL}:nth-child(2)"], "#builds-panel .hardware-list"),
        ("hardware-tiers", [f"{RAIL}:nth-child(2)", "#builds-tab-reference"], "#builds-panel table"),
        ("queue", [f"{RAIL}:nth-child(3)"], "#tasks-dialog"),
        ("map", [f"{RAIL}:nth-child(4)"], "#map-dialog .map-modal-status, #map-dialog .map-modal-fallback"),
        ("gallery", [f"{RAIL}:nth-child(5)", "#atlas-dialog .atlas-thumbnails button:nth-child(4)"],
         "#atlas-dialog figcaption, #atlas-dialog img"),
        ("official", [f"{RAIL}:nth-child(6)"], "#official-dialog"),
        *[(f"settings-{tab}", [".titlebar-controls .icon-button", f"#settings-dialog [role=tab]:nth-child({i + 1})"],
           f"#settings-panel-{tab}") for i, tab in enumerate(["general", "downloads", "diagnostics", "about"])],
        ("close", [".titlebar-close"], "#close-dialog"),
        ("fit", [".console-menu > button", "[role=menuitem]|" + ("Check compatibility" if en else "检测兼容性")],
         "#fit-dialog .fit-actions button"),
        ("packages", packages, "#packages-dialog .run-history-trigger"),
        ("run-history", [*packages, "#packages-dialog .run-history-trigger > .secondary-button"],
         "#run-history .run-record"),
        ("saves", [*packages, f"#packages-dialog button|{backups}"], "#build-saves-dialog .saves-backups li"),
        ("restore", [*packages, f"#packages-dialog button|{backups}",
                     "#build-saves-dialog .saves-backups li .secondary-button"], "#restore-saves-dialog"),
    ]


class ViewsTest(ProgramTest):
    def __init__(self, program, service, root, artefacts):
        super().__init__(program, service, root, artefacts)
        with open(os.path.join(root, "frontend", "e2e", "text-fit-check.js")) as f:
            self.fit_check = "".join(line for line in f if not line.startswith("//")).strip()
        self.problems = []

    def close_all(self):
        if not self.driver.run_async(CLOSE_ALL):
            raise Failure(f"a dialog stays open: {self.text_of('dialog[open]')[:200]!r}")

    def language(self, code, title):
        self.close_all()
        self.driver.run("document.querySelector('.titlebar-controls .icon-button').click();")
        self.click("#settings-dialog", {"en": "English", "zh": "简体中文"}[code])
        self.wait_text("#settings-dialog-title", title)
        self.close_all()
        wait_for("the page's language", lambda: self.driver.run("return document.documentElement.lang")
                 == {"en": "en", "zh": "zh-Hans"}[code])

    def click_through(self, steps):
        """Clicks each step's element in turn with the pointer, as a player does; the first step not found."""
        for step in steps:
            element = self.driver.run_async(FIND, step)
            if not element:
                return step
            self.driver.request("POST", f"/session/{self.driver.session}/element/{next(iter(element.values()))}/click",
                                {})
        return None

    def walk(self, code):
        """Opens every view in the page's language; its problems are kept, not raised, so that one walk reports
        them all."""
        for name, clicks, ready in views(code == "en"):
            self.close_all()
            missing = self.click_through(clicks)
            if missing:
                self.problems.append(f"{name} {code}: no {missing}")
                continue
            try:
                wait_for(f"{name} to show", lambda: self.driver.run(
                    "return [...document.querySelectorAll(arguments[0])].some((e) => e.getClientRects().length > 0)",
                    ready), timeout=20)
            except Failure as error:
                self.problems.append(f"{name} {code}: {error}")
                continue
            # Images and the dialog's entrance settle before the check and the screenshot.
            self.driver.run_async("""
              const done = arguments[0];
              Promise.all([...document.images].filter((i) => !i.complete).map((i) => i.decode().catch(() => {})))
                .then(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
                  .map((a) => a.finished.catch(() => {})))).then(() => done(true));""")
            time.sleep(0.2)
            for problem in self.driver.run(f"return ({self.fit_check})();"):
                self.problems.append(f"{name} {code}: {problem}")
            self.screenshot(f"{name}-1280x720-{code}.png")
        self.close_all()

    def press(self, key):
        """One key pressed and released in the window, as the keyboard sends it."""
        self.driver.request("POST", f"/session/{self.driver.session}/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": key},
                                                          {"type": "keyUp", "value": key}]}]})

    def check_library_by_keyboard(self):
        """The build list is one Tab stop, so the installed build's main action is a few presses away."""
        self.close_all()
        self.driver.run(f"document.querySelector('{RAIL}').click();")
        wait_for("the build library", lambda: self.driver.run("return !!document.querySelector('#builds-dialog .build-details')"))
        label = "return document.activeElement?.textContent.trim()"
        presses = 0
        while presses < 10 and self.driver.run(label) != "Manage this build":
            self.press("\ue004")
            presses += 1
            stop = self.driver.run_async(FOCUSED)
            self.expect(stop and stop["ring"], f"stop {presses} in the library has no focus ring: {stop}")
        self.expect(self.driver.run(label) == "Manage this build", f"not reached in ten presses: {self.driver.run(label)!r}")
        self.close_all()
        return f"{presses} presses"

    def check_tab_stops(self):
        """One lap of the home screen's Tab stops, pressed as keys in the window."""
        self.close_all()
        self.driver.run("document.activeElement?.blur(); window.focus();")
        stops = []
        for _ in range(40):
            self.press("\ue004")
            stop = self.driver.run_async(FOCUSED)
            if stop is None:
                continue
            if stops and stop["name"] == stops[0]["name"]:
                break
            stops.append(stop)
            if not (stop["ring"] and stop["inside"] and stop["shown"]):
                self.screenshot(f"home-tab-stop-{len(stops)}.png")
        bad = [s for s in stops if not (s["ring"] and s["inside"] and s["shown"])]
        self.expect(stops and not bad, f"Tab stops without a visible ring: {bad} (of {[s['name'] for s in stops]})")
        # One lap follows the layout: the title bar, the consent banner, the artwork, the news, the rail and the
        # launch console, wherever the lap began.
        names = [s["name"] for s in stops]
        landmarks = ["Launcher settings", "Allow", "Selvane Belcarro", "All", "Build library and compatibility", "Launch"]
        self.expect(all(n in names for n in landmarks), f"Tab stops: {names}")
        start = names.index(landmarks[0])
        lap = names[start:] + names[:start]
        order = [lap.index(n) for n in landmarks]
        self.expect(order == sorted(order), f"the Tab order does not follow the layout: {lap}")
        return f"{len(stops)} stops: {' | '.join(s['name'] for s in stops)}"

    def check_views(self):
        self.language("en", "Launcher settings")
        self.walk("en")
        self.language("zh", "启动器设置")
        self.walk("zh")
        self.language("en", "Launcher settings")
        if self.problems:
            raise Failure(f"{len(self.problems)} problems:\n  " + "\n  ".join(self.problems))
        return f"{2 * len(views(True))} screenshots in {self.artefacts}"

    def steps(self):
        start_desktop(self.processes, self.env)
        # The service on a port of its own, named to the program, so that this test never meets another's; the
        # release file then comes from a download host the program maps to it.
        port = program_e2e_test.SERVICE_PORT = free_port()
        self.write_fixtures()
        packages = os.path.join(self.fixtures, f"packages-{BUILD_ID}.json")
        with open(packages) as f:
            document = json.load(f)
        for file in document["files"]:
            file["urls"] = [file["urls"][0].replace("https://github.com/", "https://code.quillmere.test/"),
                            f"https://update.quillmere.test/builds/sha256/{file['digest'].split(':')[1]}"]
        with open(packages, "w") as f:
            json.dump(document, f)
        self.start_service()
        self.start_program(["--service-origin", f"https://127.0.0.1:{port}", "--map-download-hosts", str(port)])
        # An installed build with one stopped run and one backup, so that every view has its content.
        for name, check in [
            ("the build's packages open from the fake service", self.open_packages),
            ("the game folder is chosen", self.choose_game_folder),
            ("the build installs", self.install),
            ("the game launches and stops", self.launch_and_stop),
            ("a save is backed up", self.saves),
        ]:
            if not self.step(name, check):
                return
        self.step("the home screen's Tab stops show their focus ring in the layout's order", self.check_tab_stops)
        self.step("the library's main action within ten key presses", self.check_library_by_keyboard)
        self.step("every view in both languages: no text cut or wrapped", self.check_views)


def main():
    return run_test(ViewsTest, 4, OVERALL_SECONDS, __doc__)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end test of the page's transfer queue in the real window, against the fake service.

Starts the fake service (scenario "install-slow", logging each request's Range header), a private display,
window manager and session bus, and WebKitWebDriver, then launches the real program with the service origin
and the download hosts mapped to the fake service. The page's own launcher store (handed to WebDriver by the
page under automation) queues two installs: the first is paused (its promise stays open), resumed from its
partial file and installed; the second is cancelled while it downloads. The core's files are checked on disk.
Everything it starts is stopped at the end; every wait has a deadline, and the whole run has one too.

    transfer_queue_gui_test.py <program> <fake service> <test CA file> <artefact folder>
"""

import hashlib
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

sys.dont_write_bytecode = True  # the shared helpers are imported from the source tree; leave no cache there
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_gui_test import Failure, WebDriver, WindowTest, free_port, run_test, start_desktop, wait_for  # noqa: E402

OVERALL_SECONDS = 150
APPLICATION_ID = "com.brannic.quillmere"

# Records every change of the store's transfer jobs and every settled install promise.
WATCH = """
const hook = window.__QUILLMERE_TEST__;
if (!hook) return false;
if (!window.__queueTest) {
  const record = { history: [], outcomes: {} };
  const store = hook.store;
  record.history.push(store.getState().transferJobs);
  store.subscribe((state, previous) => {
    if (state.transferJobs !== previous.transferJobs) record.history.push(state.transferJobs);
  });
  window.__queueTest = record;
}
return true;
"""

ENQUEUE = """
const [key, request, name, bytes] = arguments;
const record = window.__queueTest;
const before = new Set(window.__QUILLMERE_TEST__.store.getState().transferJobs.map((j) => j.jobId));
window.__QUILLMERE_TEST__.store.getState().installManagedBuild(request, name, bytes, 'install').then(
  (value) => { record.outcomes[key] = { ok: value }; },
  (error) => { record.outcomes[key] = { err: String(error) }; });
const added = window.__QUILLMERE_TEST__.store.getState().transferJobs.find((j) => !before.has(j.jobId));
return added ? added.jobId : null;
"""

MANAGE = """
const [jobId, action, done] = arguments;
window.__QUILLMERE_TEST__.store.getState().manageDownload(jobId, action).then(
  () => done({ ok: true }), (error) => done({ err: String(error) }));
"""


class QueueTest(WindowTest):
    def __init__(self, program, service, ca_file, artefacts):
        super().__init__("quillmere-queue-gui-", "en_US")
        self.program = program
        self.service_binary = service
        self.ca_file = ca_file
        self.artefacts = artefacts
        self.data = os.path.join(self.env["XDG_DATA_HOME"], APPLICATION_ID)
        self.requests = []
        self.jobs = {}

    # --- environment -------------------------------------------------------------------------------------

    def start_service(self):
        service = self.processes.start([self.service_binary, "--scenario", "install-slow", "--log-ranges"], self.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.origin = service.stdout.readline().strip()
        if not self.origin.startswith("https://127.0.0.1:"):
            raise Failure(f"the fake service did not start ({self.origin!r})")
        self.port = self.origin.rsplit(":", 1)[1]
        threading.Thread(target=lambda: self.requests.extend(iter(service.stdout.readline, "")), daemon=True).start()

    def start_driver(self):
        port = free_port()
        self.processes.start(["WebKitWebDriver", f"--port={port}"], self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.driver = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: self.driver.request("GET", "/status", timeout=2).get("ready"))

    def launch(self):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": self.program,
            "args": ["--automation", "--service-origin", self.origin, "--map-download-hosts", self.port]}}}}
        value = self.driver.request("POST", "/session", caps, timeout=60)
        self.driver.session = value["sessionId"]
        self.driver.request("POST", f"/session/{self.driver.session}/timeouts", {"script": 15000, "pageLoad": 2000})
        wait_for("the entry page", lambda: self.driver.url().startswith("quillmere://app/"))
        wait_for("the page to finish loading", lambda: self.driver.run("return document.readyState") == "complete")
        wait_for("the page's store under automation", lambda: self.driver.run(WATCH))

    # --- helpers -----------------------------------------------------------------------------------------

    def expect(self, condition, message):
        if not condition:
            raise Failure(message)

    def screenshot(self, name):
        os.makedirs(self.artefacts, exist_ok=True)
        path = os.path.join(self.artefacts, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=20, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def packages(self, build, release):
        """The file of a release as the service offers it, and the install request the page sends for it."""
        context = ssl.create_default_context(cafile=self.ca_file)
        url = f"{self.origin}/api/v1/launcher/builds/{build}/packages?release={release}"
        with urllib.request.urlopen(url, context=context, timeout=10) as response:
            document = json.load(response)
        file = document["files"][0]
        request = {"buildId": build, "releaseId": release, "assetId": file["assetId"], "digest": file["digest"],
                   "speedCapMbps": 0}
        return request, file

    def job(self, job_id):
        jobs = self.driver.run("return window.__QUILLMERE_TEST__.store.getState().transferJobs;")
        return next((j for j in jobs if j["jobId"] == job_id), None)

    def wait_job(self, job_id, what, test, timeout=20.0):
        return wait_for(f"{job_id} {what}", lambda: (j := self.job(job_id)) and test(j) and j, timeout=timeout)

    def outcomes(self):
        return self.driver.run("return window.__queueTest.outcomes;")

    def history_of(self, job_id):
        history = self.driver.run("return window.__queueTest.history;")
        return [j for jobs in history for j in jobs if j["jobId"] == job_id]

    def manage(self, job_id, action):
        reply = self.driver.run_async(MANAGE, job_id, action)
        self.expect(reply.get("ok"), f"manageDownload({job_id}, {action}): {reply}")

    def partials(self, digest):
        name = f"download-{digest.split(':', 1)[1].lower()}.partial"
        return [os.path.join(folder, name) for folder, _, files in os.walk(self.home) if name in files]

    def download_requests(self, name):
        return [line.split() for line in list(self.requests) if line.startswith("GET ") and f"/{name} " in line]

    # --- checks ------------------------------------------------------------------------------------------

    def check_the_page_has_its_store_and_the_services_catalog(self):
        def live():
            return self.driver.run("""
              const s = window.__QUILLMERE_TEST__.store.getState();
              return s.dataSource === 'live' && { native: !!s.bridge.native, jobs: s.transferJobs.length,
                webdriver: navigator.webdriver, builds: s.bootstrap.builds.map((b) => b.buildId).sort() };""")
        state = wait_for("the service's catalog on the page", live)
        self.expect(state == {"native": True, "jobs": 0, "webdriver": True,
                              "builds": ["blocked", "bound", "demo", "large", "missing", "solo"]}, f"{state}")

    def check_two_installs_start_and_report_progress(self):
        self.demo, self.demo_file = self.packages("demo", "v1")
        self.large, self.large_file = self.packages("large", "l1")
        self.jobs["demo"] = self.driver.run(ENQUEUE, "demo", self.demo, self.demo_file["name"], self.demo_file["bytes"])
        self.jobs["large"] = self.driver.run(ENQUEUE, "large", self.large, self.large_file["name"],
                                             self.large_file["bytes"])
        self.expect(self.jobs["demo"] and self.jobs["large"], f"jobs: {self.jobs}")
        for key in ("demo", "large"):
            self.wait_job(self.jobs[key], "downloading", lambda j: j.get("controlsReady") and
                          j["phase"] == "downloading" and j["receivedBytes"] > 0)
        demo = self.jobs["demo"]
        job = self.wait_job(demo, "past 1 MiB", lambda j: j["receivedBytes"] > 1 << 20)
        self.expect(job["totalBytes"] == self.demo_file["bytes"], f"total {job['totalBytes']}")
        seen = [j["receivedBytes"] for j in self.history_of(demo) if j["phase"] == "downloading"]
        self.expect(len(set(seen)) >= 3 and seen == sorted(seen), f"progress of {demo}: {seen}")
        print("screenshot:", self.screenshot("transfer-queue-downloading.png"), flush=True)
        return f"{len(set(seen))} progress steps"

    def check_pause_keeps_the_promise_open_and_the_partial_file(self):
        demo = self.jobs["demo"]
        self.manage(demo, "pause")
        job = self.wait_job(demo, "paused", lambda j: j["phase"] == "paused")
        self.expect("pendingAction" not in job, f"{job}")
        time.sleep(0.5)
        self.expect("demo" not in self.outcomes(), f"the paused install settled: {self.outcomes()}")
        partial = self.partials(self.demo["digest"])
        self.expect(len(partial) == 1, f"partial files: {partial}")
        self.kept = os.path.getsize(partial[0])
        self.expect(0 < self.kept < self.demo_file["bytes"], f"partial file of {self.kept} bytes")
        self.expect(not os.path.exists(self.record_path("demo")), "a paused install left a build record")
        return f"{self.kept} bytes kept"

    def check_cancel_of_a_running_job_discards_its_files(self):
        large = self.jobs["large"]
        self.wait_job(large, "downloading", lambda j: j["phase"] == "downloading" and j.get("controlsReady"))
        self.expect(len(self.partials(self.large["digest"])) == 1, "the running download has no partial file")
        self.manage(large, "cancel")
        job = self.wait_job(large, "cancelled", lambda j: j["phase"] == "cancelled")
        self.expect(job["receivedBytes"] == 0, f"{job}")
        wait_for("the cancelled install to settle", lambda: "large" in self.outcomes())
        self.expect(self.outcomes()["large"] == {"err": "download-cancelled"}, f"{self.outcomes()}")
        self.expect(not self.partials(self.large["digest"]), "the cancelled download's partial file is still there")
        self.expect(not os.path.exists(self.record_path("large")), "the cancelled install left a build record")
        left = os.listdir(self.build_folder("large"))
        self.expect(not [n for n in left if n.startswith(("download-", "stage-", "version-"))], f"left: {left}")

    def check_resume_continues_from_the_partial_file(self):
        demo = self.jobs["demo"]
        before = len(self.download_requests(self.demo_file["name"]))
        self.manage(demo, "resume")
        wait_for("the resumed install to settle", lambda: "demo" in self.outcomes(), timeout=40)
        outcome = self.outcomes()["demo"]
        self.expect("ok" in outcome and outcome["ok"]["current"]["version"] == "1.0", f"{outcome}")
        job = self.job(demo)
        self.expect(job["phase"] == "completed" and job["receivedBytes"] == self.demo_file["bytes"], f"{job}")
        resumed = self.download_requests(self.demo_file["name"])[before:]
        self.expect(resumed, "no download request after the resume")
        ranges = [part for part in resumed[0] if part.startswith("range=")]
        self.expect(ranges and ranges[0].startswith("range=bytes="), f"the resumed request: {resumed[0]}")
        start = int(ranges[0][len("range=bytes="):].split("-")[0])
        self.expect(start >= self.kept, f"resumed from {start}, {self.kept} bytes were kept")
        phases = []
        for j in self.history_of(demo):
            if not phases or phases[-1] != j["phase"]:
                phases.append(j["phase"])
        self.expect(phases[:4] == ["queued", "preparing", "downloading", "paused"] and phases[-1] == "completed" and
                    "verifying" in phases, f"phases of {demo}: {phases}")
        return f"resumed at byte {start}; phases {phases}"

    def record_path(self, build):
        return os.path.join(self.data, "managed-builds", hashlib.sha256(build.encode()).hexdigest() + ".json")

    def build_folder(self, build):
        wanted = hashlib.sha256(build.encode()).hexdigest()
        found = [os.path.join(folder, wanted) for folder, dirs, _ in os.walk(self.home)
                 if folder.endswith("/.qvz-managed") and wanted in dirs]
        self.expect(len(found) == 1, f"the folders of {build}: {found}")
        return found[0]

    def check_the_installed_build_is_on_disk(self):
        with open(self.record_path("demo")) as f:
            record = json.load(f)
        version = record["versions"][record["current"]]
        folder = [os.path.join(self.build_folder("demo"), version["directory"])]
        self.expect(os.path.isdir(folder[0]), f"no version folder {folder[0]}")
        game = os.path.join(folder[0], "bin", "game.exe")
        self.expect(os.access(game, os.X_OK), f"{game} is not an executable file")
        self.expect(os.path.getsize(os.path.join(folder[0], "data", "big.bin")) == 6 << 20, "big.bin has the wrong size")
        with open(os.path.join(folder[0], "settings.ini")) as f:
            self.expect(f.read() == "volume=5\n", "settings.ini differs")
        self.expect(not self.partials(self.demo["digest"]), "the finished download's partial file is still there")
        state = self.driver.run("""
          const s = window.__QUILLMERE_TEST__.store.getState();
          const local = s.localBuilds.get('demo');
          return local && local.snapshot && local.snapshot.current ? local.snapshot.current.version : null;""")
        self.expect(state == "1.0", f"the store's snapshot of demo: {state}")
        time.sleep(0.5)
        print("screenshot:", self.screenshot("transfer-queue-done.png"), flush=True)
        return os.path.relpath(folder[0], self.home)

    def check_a_bad_test_switch_ends_the_start(self):
        cases = [(["--map-download-hosts", "0"], "--map-download-hosts takes a port number"),
                 (["--map-download-hosts"], "--map-download-hosts takes a port number"),
                 (["--service-origin", "http://127.0.0.1:1"], "--service-origin takes an https origin")]
        for args, reason in cases:
            p = subprocess.run([self.program, *args], env=self.env, capture_output=True, text=True, timeout=30)
            self.expect(p.returncode == 101 and p.stderr.startswith("run Quillmere: " + reason),
                        f"{args}: exit code {p.returncode}, {p.stderr!r}")

    # --- run ---------------------------------------------------------------------------------------------

    def steps(self):
        self.start_service()
        start_desktop(self.processes, self.env)
        self.start_driver()
        self.launch()
        # Each step needs the ones before it: stop at the first failure.
        for name, check in [
            ("the page has its store and the service's catalog",
             self.check_the_page_has_its_store_and_the_services_catalog),
            ("two installs start and report progress", self.check_two_installs_start_and_report_progress),
            ("pause keeps the promise open and the partial file",
             self.check_pause_keeps_the_promise_open_and_the_partial_file),
            ("cancel of a running job discards its files", self.check_cancel_of_a_running_job_discards_its_files),
            ("resume continues from the partial file with a Range request",
             self.check_resume_continues_from_the_partial_file),
            ("the installed build is on disk", self.check_the_installed_build_is_on_disk),
        ]:
            if not self.step(name, check):
                print("screenshot:", self.screenshot("transfer-queue-failure.png"), flush=True)
                break
        self.step("a bad test switch ends the start with 101", self.check_a_bad_test_switch_ends_the_start)


def main():
    return run_test(QueueTest, 4, OVERALL_SECONDS, __doc__)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The demo's starter makes the game folder under the home and never changes what is there already.

    demo_serve_test.py <serve script> <demo fixture folder>

Each case prepares a home, runs the starter with `echo` standing in for the service (so the arguments it
hands on are printed), and checks the home afterwards.
"""

import json
import os
import subprocess
import sys
import tempfile


def run(serve, demo, home):
    env = dict(os.environ, HOME=home)
    return subprocess.run([serve, demo, "/bin/echo"], env=env, capture_output=True, text=True, timeout=60)


def main():
    serve, demo = sys.argv[1:]
    spec = json.load(open(os.path.join(demo, "game-folder.json"), encoding="utf-8"))
    primary = next(f for f in spec["files"] if "start" in f)
    start = open(os.path.join(demo, primary["start"]), "rb").read()
    failures = []

    def check(name, condition, detail=""):
        if not condition:
            failures.append(f"{name}: {detail}")
        print(("ok   " if condition else "FAIL ") + name, flush=True)

    with tempfile.TemporaryDirectory() as root:
        # A fresh home: every required file at its size, the primary one a program, and the service started
        # on the demo's port, scenario and fixtures.
        home = os.path.join(root, "fresh")
        os.makedirs(home)
        out = run(serve, demo, home)
        folder = os.path.join(home, spec["path"])
        sizes = {f["path"]: os.path.getsize(os.path.join(folder, f["path"])) for f in spec["files"]
                 if os.path.isfile(os.path.join(folder, f["path"]))}
        check("a fresh home gets the game folder", sizes == {f["path"]: f["bytes"] for f in spec["files"]}, sizes)
        with open(os.path.join(folder, primary["path"]), "rb") as f:
            check("the primary file begins as a program", f.read(len(start)) == start)
        port = open(os.path.join(demo, "port"), encoding="utf-8").read().strip()
        check("the service gets the demo's arguments",
              out.returncode == 0 and out.stdout.split() == ["--port", port, "--scenario", "demo", "--fixtures", demo,
                                                             "--until-stdin-closes"], out)

        # What the player has there is kept: a changed file, a link to a file elsewhere (neither followed nor
        # replaced), and a game-folder path that is a file.
        home = os.path.join(root, "used")
        folder = os.path.join(home, spec["path"])
        os.makedirs(folder)
        own = os.path.join(folder, primary["path"])
        open(own, "wb").write(b"the player's own file")
        outside = os.path.join(root, "elsewhere.bin")
        open(outside, "wb").write(b"not the demo's")
        linked = next(f["path"] for f in spec["files"] if f is not primary and "/" not in f["path"])
        os.symlink(outside, os.path.join(folder, linked))
        run(serve, demo, home)
        check("an existing file is left as it is", open(own, "rb").read() == b"the player's own file")
        check("a link is not followed", open(outside, "rb").read() == b"not the demo's" and
              os.path.islink(os.path.join(folder, linked)))
        others = [f for f in spec["files"] if f is not primary and f["path"] != linked]
        check("the missing files are still made", all(
            os.path.getsize(os.path.join(folder, f["path"])) == f["bytes"] for f in others))

        home = os.path.join(root, "taken")
        os.makedirs(home)
        top = spec["path"].split("/")[0]
        open(os.path.join(home, top), "wb").write(b"a file where the folder would go")
        out = run(serve, demo, home)
        check("a path taken by a file is left alone and the service still starts",
              out.returncode == 0 and open(os.path.join(home, top), "rb").read() == b"a file where the folder would go"
              and "left as it is" in out.stderr, out)

    print(f"{len(failures)} failed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the demo service's fixture folder from the demo scenario, the front end's seed catalogs and the
built stand-in game.

    make_demo.py <scenario.json> <seed folder> <fake-game program> <output folder>

The output holds what the fake service's "demo" scenario serves (the bootstrap documents, a packages
document per build and per release, the release files named by their digests, the paths the code host
serves them at, the manual-downloads listing) and what the demo's starter reads (the game folder to create
under the player's home, the program's arguments). The same input always gives the same bytes.
"""

import hashlib
import json
import os
import random
import shutil
import sys
import zipfile

STAMP = (2026, 11, 1, 12, 0, 0)


def zip_bytes(entries):
    """A zip of stored entries; (name, bytes, executable) each, in this order, with fixed times."""
    from io import BytesIO
    out = BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.create_system = 3
            z.writestr(info, data)
    return out.getvalue()


def game_script(name, version, fps):
    # The save goes where the launcher's portable profile keeps it: into the data folder the launcher names
    # to the game in ORVIK_DATA_DIR, inside the game's own folder.
    return "\n".join([
        f"out {name} {version} starting",
        f"append $ORVIK_DATA_DIR/7952987A/saves/profile.sav {name} {version}: one session played",
        f"play {fps} {name} {version}",
        "",
    ]).encode()


def payload(game, name, version, fps, seed):
    """The release archive: the stand-in game under the build's name, its script, and content that makes the
    download last long enough to be watched."""
    content = random.Random(seed).randbytes(3 * 1024 * 1024)
    return zip_bytes([
        (f"bin/{name}.exe", game, True),
        ("bin/fake-game.script", game_script(name, version, fps), False),
        ("content/world.pak", content, False),
        ("readme.txt", f"{name} {version}\n".encode(), False),
    ])


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    scenario_path, seed_dir, game_path, out = argv[1:]
    scenario = json.load(open(scenario_path, encoding="utf-8"))
    game = open(game_path, "rb").read()
    seed = {lang: json.load(open(os.path.join(seed_dir, f"{lang}.json"), encoding="utf-8")) for lang in ("en", "zh")}
    builds = {b["buildId"]: b for b in seed["en"]["builds"]}
    code, update = scenario["codeHost"], scenario["updateHost"]

    tmp = out + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)

    def write(name, data):
        with open(os.path.join(tmp, name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    paths = {}

    def release_file(data, repository, tag, name):
        digest = hashlib.sha256(data).hexdigest()
        write(f"release-{digest}.bin", data)
        path = f"/{repository}/releases/download/{tag}/{name}"
        paths[path] = digest
        return digest, f"https://{code}{path}"

    for number, entry in enumerate(scenario["builds"]):
        build = builds[entry["buildId"]]
        repository = build["projectId"].replace("__", "/", 1)
        releases = []
        for index, rel in enumerate(entry["releases"]):
            name = build["name"].replace(" ", "")
            data = payload(game, name, rel["version"], entry["fps"], number * 100 + index)
            file_name = f"{build['buildId'].removesuffix('-' + build['gameBase'])}-{rel['version']}.zip"
            digest, direct = release_file(data, repository, rel["releaseId"], file_name)
            releases.append({"releaseId": rel["releaseId"], "version": rel["version"],
                             "publishedAt": rel["publishedAt"], "files": [{
                "assetId": f"{build['buildId']}-{rel['releaseId']}", "id": index + 1, "name": file_name,
                "bytes": len(data), "estimatedExtractedBytes": len(data), "digest": f"sha256:{digest}",
                "guided": False, "supplement": False, "label": "Full package",
                "verifiedEntries": [f"bin/{name}.exe"], "gameBase": build["gameBase"],
                "gameDirMode": {"kind": "environment",
                                "environmentVariable": f"{build['gameBase'].upper()}_GAME_DIR"},
                "runtime": {"saveProfile": "portable-orvik", "format": "zip", "arguments": []},
                "urls": [direct, f"https://{update}/builds/sha256/{digest}"]}]})

        def document(rel, older):
            doc = {"schemaVersion": 1, "buildId": build["buildId"], "buildName": build["name"],
                   "availability": "available", "releaseId": rel["releaseId"], "sharedProject": False,
                   "version": rel["version"], "publishedAt": rel["publishedAt"], "trustTier": "upstream_release",
                   "stale": False, "files": rel["files"], "manifestSignature": ""}
            if older:
                doc["olderReleases"] = older
            return json.dumps(doc, indent=1)

        # The latest release is the build's offer; the older ones are listed beside it, newest first.
        write(f"packages-{build['buildId']}.json", document(releases[-1], releases[-2::-1]))
        for rel in releases:
            write(f"packages-{build['buildId']}.release-{rel['releaseId']}.json", document(rel, []))

    manual = scenario["manual"]
    build = builds[manual["buildId"]]
    repository = build["projectId"].replace("__", "/", 1)
    data = payload(game, build["name"].replace(" ", ""), manual["tag"].lstrip("v"), 60, 999)
    digest, origin = release_file(data, repository, manual["tag"], manual["name"])
    page = f"https://{code}/{repository}/releases"
    write("downloads-listing.json", json.dumps({"page": 1, "items": [{
        "buildId": build["buildId"], "projectId": build["projectId"], "tag": manual["tag"],
        "release": f"{page}/tag/{manual['tag']}", "preview": False,
        "files": [{"name": manual["name"], "bytes": len(data), "digest": f"sha256:{digest}", "origin": origin}]}]},
        indent=1))
    write("release-paths.json", json.dumps(paths, indent=1, sort_keys=True))

    installable = {b["buildId"] for b in scenario["builds"]}
    for lang, doc in seed.items():
        doc = dict(doc, stale=False, snapshotId=f"demo-{lang}")
        doc["builds"] = [dict(b, packageAvailability="available", hasManagedPackages=True)
                         if b["buildId"] in installable else b for b in doc["builds"]]
        write(f"bootstrap-{lang}.json", json.dumps(doc, ensure_ascii=False, indent=1))

    # The game base's required files at their least sizes; its primary executable begins as a program of
    # this machine (the stand-in game), which the folder check asks for.
    base = seed["en"]["games"][scenario["gameBase"]]
    write("game-primary.bin", game)
    write("game-folder.json", json.dumps({"path": scenario["gameFolder"], "files": [
        dict({"path": f["path"], "bytes": f["minBytes"]},
             **({"start": "game-primary.bin"} if f["path"] == base["primaryExe"] else {}))
        for f in base["requiredFiles"]]}, indent=1))
    write("program-arguments", "".join(a + "\n" for a in scenario["programArguments"]))
    write("port", f"{scenario['port']}\n")

    shutil.rmtree(out, ignore_errors=True)
    os.rename(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

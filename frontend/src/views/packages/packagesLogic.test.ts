import { describe, expect, it } from "vitest";
import { messagesByLocale } from "../../i18n/messages";
import { sortCandidates } from "../gamesearch/GameFolderSearch";
import { speedCapFromInput, residueSize } from "../settings/settingsLogic";
import { alreadyInstalled, confirmationToken, installBlocker, installOperation, type InstallBlockerInput } from "./packagesLogic";

const clear: InstallBlockerInput = {
  hasSnapshot: true,
  manualJobActive: false,
  running: false,
  withdrawn: false,
  busyOrOperation: false,
  confirmationMissing: false,
  gameBaseNeeded: false,
  hasGameRecord: true,
  check: undefined,
  verifiedFolder: undefined,
};

describe("install blocker", () => {
  it("names the first reason in order", () => {
    const all: InstallBlockerInput = {
      readError: "could.not.read.the.local.installation.status",
      hasSnapshot: false,
      manualJobActive: true,
      running: true,
      withdrawn: true,
      busyOrOperation: true,
      confirmationMissing: true,
      otherRunning: { name: "Other" },
      gameBaseNeeded: true,
      hasGameRecord: false,
      check: undefined,
      verifiedFolder: undefined,
    };
    const order = [
      ["readError", undefined, "could.not.read.the.local.installation.status"],
      ["hasSnapshot", true, "checking.the.local.installation"],
      ["manualJobActive", false, "finish.or.cancel.this.build.s.download"],
      ["running", false, "stop.this.build.first"],
      ["withdrawn", false, "this.build.has.been.withdrawn.and.cannot.2"],
      ["busyOrOperation", false, "wait.for.the.current.operation.to.finish"],
      ["confirmationMissing", false, "inline"],
      ["otherRunning", undefined, "build.stopBeforeStartingAnother"],
      ["hasGameRecord", true, "required.game.files.are.unspecified.for.this"],
      ["verifiedFolder", "/g", "checking.game.files"],
    ] as const;
    let input: InstallBlockerInput = { ...all };
    for (const [field, next, expected] of order) {
      const blocker = installBlocker(input)!;
      expect("inline" in blocker ? "inline" : blocker.key, field).toBe(expected);
      input = { ...input, [field]: next };
    }
  });

  it("tells the game folder states apart", () => {
    const needed = { ...clear, gameBaseNeeded: true };
    const key = (i: InstallBlockerInput) => {
      const b = installBlocker(i);
      return b && "key" in b ? b.key : b;
    };
    expect(key({ ...needed, hasGameRecord: false })).toBe("required.game.files.are.unspecified.for.this");
    expect(key({ ...needed, check: { forChoice: null, result: null, failed: false } })).toBe("discovery.upNext");
    expect(key({ ...needed, check: { forChoice: null, result: null, failed: true } })).toBe("select.and.verify.a.game.files.folder");
    expect(key({ ...needed, check: { forChoice: "/g", result: { path: "/g", problems: [{ path: "a", kind: "missing" }] }, failed: false } })).toBe("discovery.fixFiles");
    expect(key({ ...needed, verifiedFolder: "/g" })).toBeUndefined();
    for (const k of ["discovery.upNext", "discovery.fixFiles", "checking.game.files"]) expect(Object.hasOwn(messagesByLocale.en, k)).toBe(true);
  });
});

describe("install decisions", () => {
  it("names the operation and compares what is installed without the digest prefix", () => {
    const installed = { releaseId: "r1", assetId: "a", digest: "sha256:ABCD", variantId: null };
    expect(installOperation(null, false, undefined)).toBe("install");
    expect(installOperation(installed, false, undefined)).toBe("update");
    expect(installOperation(installed, false, "r1")).toBe("update");
    expect(installOperation(installed, false, "r0")).toBe("switch-version");
    expect(installOperation(installed, true, undefined)).toBe("switch-version");
    expect(alreadyInstalled(installed, "r1", { assetId: "a", digest: "abcd" })).toBe(true);
    expect(alreadyInstalled(installed, "r2", { assetId: "a", digest: "abcd" })).toBe(false);
  });

  it("binds the older-version confirmation to release, package and fallback", () => {
    const fallback = { latestVersion: "2.0.0", verifiedAt: "2026-01-02T00:00:00Z", reason: "asset_renamed" };
    const token = confirmationToken("r1", { assetId: "a", digest: "d" }, fallback);
    expect(JSON.parse(token)).toEqual(["r1", "a", "d", "2.0.0", "2026-01-02T00:00:00Z"]);
    expect(confirmationToken("r1", { assetId: "b", digest: "d" }, fallback)).not.toBe(token);
  });
});

describe("settings numbers and search order", () => {
  it.each([["5", 40], ["0.5", 4], ["0", undefined], ["-1", undefined], ["", undefined], ["abc", undefined]])("%s MB/s stores %s", (text, stored) => {
    expect(speedCapFromInput(text)).toBe(stored);
  });

  it("writes leftover sizes in KiB below one MiB and MiB above", () => {
    expect(residueSize(1, "en")).toBe("1 KiB");
    expect(residueSize(1048575, "en")).toBe("1,024 KiB");
    expect(residueSize(1048576 * 1.25, "en")).toBe("1.3 MiB");
    expect(residueSize(1048576 * 2048, "zh-Hans")).toBe("2,048 MiB");
  });

  it("sorts ready folders first, then mismatches, then blocked ones, keeping the core's order in each", () => {
    const c = (path: string, problems: number, archiveMismatch = false) => ({ path, archiveMismatch, problems: Array.from({ length: problems }, () => ({ path: "x", kind: "missing" })) });
    const sorted = sortCandidates([c("b1", 1), c("m1", 0, true), c("r1", 0), c("b2", 2), c("r2", 0), c("m2", 0, true)]);
    expect(sorted.map((x) => x.path)).toEqual(["r1", "r2", "m1", "m2", "b1", "b2"]);
  });
});

import { describe, expect, it } from "vitest";
import { build, file, keyTranslate, nvidia, pc } from "../testing/fixtures";
import { mainButton, type MainButtonLocal, type MainButtonModel, type PackagesStateLike } from "./mainButton";
import { choosePackage, gpuRuleMatches, launchableFiles, variantFits } from "./packages";

const installable = build("b1");
const none: PackagesStateLike = { response: null };
const ctx = (local: MainButtonLocal["local"], more: Partial<MainButtonLocal> = {}): MainButtonLocal => ({ local, blocked: undefined, offline: false, ...more });
const installed = { current: { version: "1.2.0" }, running: false };
const press = (...args: Parameters<typeof mainButton>) => mainButton(args[0], args[1], args[2], args[3], keyTranslate);
const row = (kind: string, label: string, caption: string | undefined, disabled: boolean): MainButtonModel =>
  caption === undefined ? ({ kind, label, disabled } as MainButtonModel) : ({ kind, label, caption, disabled } as MainButtonModel);

describe("mainButton", () => {
  it.each<[string, Parameters<typeof mainButton>, MainButtonModel]>([
    ["1 launching", [installable, none, null, ctx({ operation: "launch", snapshot: installed })], row("launch", "launching", undefined, true)],
    ["2 running, even with a paused download", [installable, none, { phase: "paused", managed: {} }, ctx({ snapshot: { ...installed, running: true } })], row("manage", "manage.running.build", "running", false)],
    ["3 build withdrawn", [build("w", { packageAvailability: "withdrawn" }), none, null, ctx({ snapshot: {} })], row("revoked", "build.withdrawn", "this.build.was.withdrawn.and.is.no", true)],
    ["3 reply withdrawn", [installable, { response: { buildId: "b1", availability: "withdrawn" } }, null, ctx({ snapshot: {} })], row("revoked", "build.withdrawn", "this.build.was.withdrawn.and.is.no", true)],
    ["4 paused", [installable, none, { phase: "paused", managed: {} }, ctx({ snapshot: {} })], row("resume", "resume.download", undefined, false)],
    ["4 paused offline", [installable, none, { phase: "paused", managed: {} }, ctx({ snapshot: {} }, { offline: true })], row("resume", "resume.download", "reconnect.to.resume.downloading", true)],
    ["4 paused with a pending cancel", [installable, none, { phase: "paused", managed: {}, pendingAction: "cancel" }, ctx({ snapshot: {} })], row("resume", "resume.download", undefined, true)],
    ["5 active job", [installable, none, { phase: "queued", managed: {} }, ctx({ snapshot: installed })], row("view-transfer", "view.download", undefined, false)],
    ["6 read error", [installable, none, null, ctx({ readError: "could.not.read.the.local.installation.status" })], row("check-local", "retry.check", "could.not.read.the.local.installation.status", false)],
    ["7 first read not answered", [installable, none, null, ctx({})], row("check-local", "checking.this.pc", undefined, true)],
    ["8 clean-up pending", [installable, none, null, ctx({ snapshot: { ...installed, cleanupPending: true } })], row("manage", "manage.build", "complete.the.previous.uninstall.first", false)],
    ["9 installed", [installable, none, null, ctx({ snapshot: installed })], row("launch", "launch", "build.installed(version=1.2.0)", false)],
    ["9 blocked", [installable, none, null, ctx({ snapshot: installed, launchError: "x" }, { blocked: "wait.for.the.download.to.finish.or" })], row("launch", "retry.launch", "wait.for.the.download.to.finish.or", true)],
    ["9 launch error", [installable, none, null, ctx({ snapshot: installed, launchError: "could.not.launch.open.manage.build.check" })], row("launch", "retry.launch", "could.not.launch.open.manage.build.check", false)],
    ["9 abnormal exit with an issue", [installable, none, null, ctx({ snapshot: { ...installed, exitCode: 3, launchDiagnostic: { issue: "shader-files" } } })], row("launch", "retry.launch", "the.program.could.not.read.shader.files", false)],
    ["9 abnormal exit", [installable, none, null, ctx({ snapshot: { ...installed, exitCode: -1 } })], row("launch", "retry.launch", "the.program.exited.unexpectedly.see.manage.build", false)],
    ["9 stopped by the user", [installable, none, null, ctx({ snapshot: { ...installed, exitCode: 1, stoppedByUser: true } })], row("launch", "launch", "build.installed(version=1.2.0)", false)],
    ["10 nothing selected", [undefined, none, null, null], row("inspect-builds", "view.build.library", "no.install.package.available.2", false)],
    ["10 unavailable, repository problem", [build("u", { packageAvailability: "unavailable", hardwareStatus: { origin: "fixed", state: "verified", reasons: ["repository_unavailable"] } }), none, null, ctx({ snapshot: {} })], row("inspect-builds", "view.build.library", "availability.repoShort", false)],
    ["11 reply unavailable with a reason", [installable, { response: { buildId: "b1", availability: "unavailable", unavailableReason: "rate_limited" } }, null, ctx({ snapshot: {} })], row("get-build", "check.packages.again", "availability.rate_limited", false)],
    ["11 reply unavailable", [installable, { response: { buildId: "b1", availability: "unavailable" } }, null, ctx({ snapshot: {} })], row("get-build", "check.packages.again", "no.install.package.available.2", false)],
    ["12 preview", [installable, none, null, null], row("get-build", "view.install.options", undefined, false)],
    ["12 loading", [installable, { response: { buildId: "b1", availability: "unavailable" }, loading: true }, null, ctx({ snapshot: {} })], row("get-build", "checking.packages", undefined, true)],
    ["12 repository problem, no reply", [build("r", { upstreamManaged: true, packageAvailability: "unavailable", hardwareStatus: { origin: "fixed", state: "verified", reasons: ["repository_unlisted"] } }), none, null, ctx({ snapshot: {} })], row("get-build", "check.packages.again", undefined, false)],
    ["12 install", [installable, none, null, ctx({ snapshot: {} })], row("get-build", "install", undefined, false)],
    ["withdrawn reply of another build does not count", [installable, { response: { buildId: "other", availability: "withdrawn" } }, null, ctx({ snapshot: {} })], row("get-build", "install", undefined, false)],
  ])("%s", (_, args, expected) => {
    expect(press(...args)).toEqual(expected);
  });
});

describe("package choice", () => {
  const amd = { id: "amd", name: "Radeon", vendorId: 0x1002, deviceId: 0x744c };
  const nvRule = { vendorId: 0x10de, deviceIds: [0x2786] };
  const nvFile = file("nv", { variant: { id: "nvidia", gpus: [nvRule] } });
  const amdFile = file("amd", { variant: { id: "amd", gpus: [{ vendorId: 0x1002 }] } });
  const generic = file("gen", { variant: { id: "generic" } });

  it("keeps only files the launcher can start itself", () => {
    const files = [
      file("ok"),
      file("guided", { guided: true }),
      file("supplement", { supplement: true }),
      file("two-entries", { verifiedEntries: ["a.exe", "b.exe"] }),
      file("no-runtime", { runtime: undefined }),
      file("bad-mode", { gameDirMode: { kind: "registry" } }),
      file("env", { gameDirMode: { kind: "environment" } }),
    ];
    expect(launchableFiles({ files }).map((f) => f.assetId)).toEqual(["ok", "env"]);
    expect(launchableFiles(null)).toEqual([]);
  });

  it("matches GPU rules in three states", () => {
    expect(gpuRuleMatches(nvRule, { vendorId: 0x10de, deviceId: 0x2786 })).toBe(true);
    expect(gpuRuleMatches(nvRule, { vendorId: 0x10de })).toBeUndefined();
    expect(gpuRuleMatches(nvRule, { deviceId: 0x2786 })).toBeUndefined();
    expect(gpuRuleMatches(nvRule, amd)).toBe(false);
    expect(gpuRuleMatches({ vendorId: 0x1002 }, amd)).toBe(true);
  });

  it("tells whether a variant fits this PC", () => {
    const target = { id: "win", target: "windows-x64" };
    expect(variantFits(target, pc())).toBe(true);
    expect(variantFits(target, null)).toBeUndefined();
    expect(variantFits(target, pc({ os: "linux-x64" }))).toBe(false);
    expect(variantFits(amdFile.variant, pc())).toBe(false);
    expect(variantFits(nvFile.variant, pc({ gpus: [{ vendorId: 0x10de }, amd] }))).toBeUndefined();
    expect(variantFits(nvFile.variant, pc({ gpus: [] }))).toBeUndefined();
  });

  it.each([
    ["the fitting GPU-specific variant is preselected over a generic one", [nvFile, amdFile, generic], pc(), undefined, undefined, ["nv", "gen"], "nv"],
    ["a fitting and an unknown GPU-specific variant: nothing preselected", [nvFile, file("nv2", { variant: { id: "nv2", gpus: [{ vendorId: 0x10de, deviceIds: [1] }] } })], pc({ gpus: [nvidia("a", "A"), { vendorId: 0x10de }] }), undefined, undefined, ["nv", "nv2"], undefined],
    ["an adapter without device id keeps the variant but preselects nothing", [nvFile], pc({ gpus: [{ vendorId: 0x10de }] }), undefined, undefined, ["nv"], undefined],
    ["the chosen file wins", [nvFile, generic], pc(), undefined, "gen", ["nv", "gen"], "gen"],
    ["the installed variant is kept", [nvFile, generic], pc(), { variantId: "generic" }, undefined, ["nv", "gen"], "gen"],
    ["the installed asset names the variant", [nvFile, generic], pc(), { assetId: "gen" }, undefined, ["nv", "gen"], "gen"],
    ["the legacy variant id is the last resort", [nvFile, generic], pc(), { assetId: "gone" }, undefined, ["nv", "gen"], "gen"],
    ["no variants: the only file", [file("one")], pc(), undefined, undefined, ["one"], "one"],
    ["no variants and an installed variant: no options", [file("one")], pc(), { variantId: "nvidia" }, undefined, [], undefined],
    ["no variants, two files, chosen", [file("one"), file("two")], pc(), undefined, "two", ["one", "two"], "two"],
  ] as const)("%s", (_, files, hw, installedVersion, chosen, options, selected) => {
    const choice = choosePackage([...files], hw, installedVersion, "generic", chosen);
    expect(choice.options.map((f) => f.assetId)).toEqual(options);
    expect(choice.selected?.assetId).toBe(selected);
  });
});

// The launch console's one button: what it does for the selected build now, its label, caption and whether it
// can be pressed. First matching row wins.
import type { LauncherBuild } from "../catalog/types";
import { exitedAbnormally, launchIssueMessage, repositoryProblem, repositoryProblemKey } from "../i18n/errors";
import { defaultTranslate, type Translate } from "../i18n/translate";
import type { ManagedBuildState } from "./types";

export type MainButtonKind =
  | "launch"
  | "manage"
  | "revoked"
  | "resume"
  | "view-transfer"
  | "check-local"
  | "inspect-builds"
  | "get-build";

export interface MainButtonModel {
  kind: MainButtonKind;
  label: string;
  caption?: string;
  disabled: boolean;
}

export interface LocalEntryLike {
  snapshot?: ManagedBuildState;
  readError?: string;
  launchError?: string;
  operation?: string;
}

export interface MainButtonLocal {
  local: LocalEntryLike;
  blocked: string | undefined;
  offline: boolean;
}

export interface PackagesStateLike {
  response: { buildId?: string; availability?: string; unavailableReason?: string } | null;
  loading?: boolean;
}

export interface ButtonJob {
  phase: string;
  managed?: unknown;
  pendingAction?: string;
}

const activePhases = new Set(["queued", "preparing", "downloading", "resuming", "verifying"]);

const unavailableReasons = new Set([
  "repository_unavailable",
  "no_release",
  "no_matching_package",
  "rate_limited",
  "upstream_unavailable",
]);

export function mainButton(
  build: LauncherBuild | null | undefined,
  packagesState: PackagesStateLike,
  job: ButtonJob | null | undefined,
  context: MainButtonLocal | null | undefined,
  translate: Translate = defaultTranslate,
): MainButtonModel {
  const t = translate;
  const local = context?.local;
  const snapshot = local?.snapshot;
  const reply = build && packagesState.response?.buildId === build.buildId ? packagesState.response : null;
  const loading = packagesState.loading === true;
  const model = (kind: MainButtonKind, label: string, caption: string | undefined, disabled: boolean): MainButtonModel =>
    caption === undefined ? { kind, label, disabled } : { kind, label, caption, disabled };

  // 1-2: a launch under way, a build that runs
  if (local?.operation === "launch") return model("launch", t("launching"), undefined, true);
  if (snapshot?.running === true) return model("manage", t("manage.running.build"), t("running"), false);
  // 3: withdrawn
  if (build?.packageAvailability === "withdrawn" || reply?.availability === "withdrawn") {
    return model("revoked", t("build.withdrawn"), t("this.build.was.withdrawn.and.is.no"), true);
  }
  // 4-5: the shown download
  if (job && job.managed !== undefined && job.phase === "paused") {
    const offline = context?.offline === true;
    return model(
      "resume",
      t("resume.download"),
      offline ? t("reconnect.to.resume.downloading") : undefined,
      offline || job.pendingAction !== undefined,
    );
  }
  if (job && activePhases.has(job.phase)) return model("view-transfer", t("view.download"), undefined, false);
  // 6-7: the local state read
  if (local?.readError) return model("check-local", t("retry.check"), t(local.readError), false);
  if (context && !snapshot) return model("check-local", t("checking.this.pc"), undefined, true);
  // 8-9: installed
  if (snapshot?.cleanupPending === true) {
    return model("manage", t("manage.build"), t("complete.the.previous.uninstall.first"), false);
  }
  if (snapshot?.current) {
    const abnormal = exitedAbnormally(snapshot);
    const label = abnormal || local?.launchError ? t("retry.launch") : t("launch");
    let caption: string;
    if (context?.blocked) caption = t(context.blocked);
    else if (local?.launchError) caption = t(local.launchError);
    else if (abnormal) caption = launchIssueMessage(snapshot, t) ?? t("the.program.exited.unexpectedly.see.manage.build");
    else caption = t("build.installed", { version: snapshot.current.version ?? "" });
    return model("launch", label, caption, context?.blocked !== undefined);
  }
  // 10: nothing to install
  const problemKey = build ? repositoryProblemKey(build) : undefined;
  if (!build || (build.packageAvailability !== "available" && build.upstreamManaged !== true)) {
    return model("inspect-builds", t("view.build.library"), t(problemKey ?? "no.install.package.available.2"), false);
  }
  // 11: the packages reply says there is none
  if (context && reply?.availability === "unavailable" && !loading) {
    const reason = reply.unavailableReason;
    const key = reason && unavailableReasons.has(reason) ? `availability.${reason}` : (problemKey ?? "no.install.package.available.2");
    return model("get-build", t("check.packages.again"), t(key), false);
  }
  // 12
  if (!context) return model("get-build", t("view.install.options"), undefined, loading);
  let label: string;
  if (loading) label = t("checking.packages");
  else if (repositoryProblem(build) && !reply) label = t("check.packages.again");
  else label = t("install");
  return model("get-build", label, undefined, loading);
}

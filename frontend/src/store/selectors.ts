// Values derived from the launcher state that several views show.
import { codeHosts } from "../config";
import type { LauncherBuild, PackagesResponse } from "../catalog/types";
import { repositoryProblem } from "../i18n/errors";
import type { LauncherState, ManualRelease } from "./launcherStore";

/** The selected build; a copy marked withdrawn when the client policy revokes it. */
export function selectedBuild(state: Pick<LauncherState, "bootstrap" | "selectedBuildId">): LauncherBuild | undefined {
  const build = state.bootstrap.builds.find((b) => b.buildId === state.selectedBuildId);
  if (!build) return undefined;
  return state.bootstrap.clientPolicy.revokedBuildIds.includes(build.buildId) ? { ...build, packageAvailability: "withdrawn" } : build;
}

export function packagesUsable(dataSource: string | null, response: PackagesResponse | null | undefined): boolean {
  return dataSource === "live" && response?.availability === "available" && response.stale !== true;
}

/** The release page a build's manual release must come from: the primary host, the project's owner and name. */
function releasePageOf(projectId: string): string {
  return `https://${codeHosts[0]}/${projectId.replace("__", "/")}/releases`;
}

function manualReleaseEligible(state: LauncherState, build: LauncherBuild | undefined): build is LauncherBuild {
  return (
    build !== undefined &&
    build.kind === "leaderboard" &&
    state.dataSource === "live" &&
    !state.simulateOffline &&
    !state.bootstrap.stale &&
    !repositoryProblem(build) &&
    build.packageAvailability !== "withdrawn" &&
    build.releaseURL !== ""
  );
}

export function manualReleaseFor(state: LauncherState, build: LauncherBuild | undefined): ManualRelease | undefined {
  if (!manualReleaseEligible(state, build)) return undefined;
  const bridge = state.bridge;
  if (!("managed" in bridge) || typeof bridge.managed?.downloadFile !== "function") return undefined;
  if (state.bootstrap.clientPolicy.revokedBuildIds.includes(build.buildId)) return undefined;
  const response = state.packagesState.response;
  if (response && response.buildId === build.buildId && response.availability === "withdrawn") return undefined;
  if (build.releaseURL !== releasePageOf(build.projectId)) return undefined;
  return state.manualReleases.find((release) => release.buildId === build.buildId && release.projectId === build.projectId);
}

export function manualReleaseStatus(state: LauncherState, build: LauncherBuild | undefined): string | undefined {
  if (!manualReleaseEligible(state, build)) return undefined;
  if (state.releaseStatus === "loading") return "manual.checking";
  if (state.releaseStatus === "failed") return "manual.unavailable";
  return undefined;
}

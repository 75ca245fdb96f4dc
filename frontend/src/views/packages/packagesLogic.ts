// Decisions of the packages dialog that do not depend on drawing: the operation an install is, the first reason
// an install may not start, and the token that an older-version confirmation is bound to.
import { normalizeDigest } from "../../domain/digests";
import type { PackageFile } from "../../domain/packages";
import type { InstalledVersion } from "../../domain/types";

export type Blocker = { key: string; values?: Record<string, string> } | { inline: readonly [zh: string, en: string] };

export interface GameDirectoryCheck {
  path: string;
  reused?: boolean;
  problems: { path: string; kind: string }[];
}

export interface FolderCheck {
  forChoice: string | null;
  result: GameDirectoryCheck | null | undefined;
  failed: boolean;
}

export interface InstallBlockerInput {
  readError?: string;
  hasSnapshot: boolean;
  manualJobActive: boolean;
  running: boolean;
  withdrawn: boolean;
  busyOrOperation: boolean;
  confirmationMissing: boolean;
  otherRunning?: { name: string };
  gameBaseNeeded: boolean;
  hasGameRecord: boolean;
  check: FolderCheck | undefined;
  verifiedFolder: string | undefined;
}

export function installBlocker(input: InstallBlockerInput): Blocker | undefined {
  if (input.readError) return { key: input.readError };
  if (!input.hasSnapshot) return { key: "checking.the.local.installation" };
  if (input.manualJobActive) return { key: "finish.or.cancel.this.build.s.download" };
  if (input.running) return { key: "stop.this.build.first" };
  if (input.withdrawn) return { key: "this.build.has.been.withdrawn.and.cannot.2" };
  if (input.busyOrOperation) return { key: "wait.for.the.current.operation.to.finish" };
  if (input.confirmationMissing) return { inline: ["请先确认安装旧版。", "Confirm the older version first."] };
  if (input.otherRunning) return { key: "build.stopBeforeStartingAnother", values: { name: input.otherRunning.name } };
  if (input.gameBaseNeeded && !input.verifiedFolder) {
    if (!input.hasGameRecord) return { key: "required.game.files.are.unspecified.for.this" };
    const check = input.check;
    if (!check || (check.result === undefined && !check.failed)) return { key: "checking.game.files" };
    if (check.result && check.result.problems.length > 0) return { key: "discovery.fixFiles" };
    if (check.failed) return { key: "select.and.verify.a.game.files.folder" };
    return { key: "discovery.upNext" };
  }
  return undefined;
}

export function installOperation(
  installed: InstalledVersion | null | undefined,
  hasFallback: boolean,
  chosenOlderReleaseId: string | undefined,
): "install" | "update" | "switch-version" {
  if (!installed) return "install";
  if (hasFallback || (chosenOlderReleaseId !== undefined && chosenOlderReleaseId !== installed.releaseId)) return "switch-version";
  return "update";
}

export function alreadyInstalled(installed: InstalledVersion | null | undefined, releaseId: string, file: PackageFile | undefined): boolean {
  if (!installed || !file) return false;
  return installed.releaseId === releaseId && installed.assetId === file.assetId && normalizeDigest(installed.digest) === normalizeDigest(file.digest);
}

export interface Fallback {
  latestVersion: string;
  verifiedAt: string;
  reason: string;
}

/** What an older-version confirmation agrees to; any change of release, package or fallback gives a new token. */
export function confirmationToken(releaseId: string, file: PackageFile | undefined, fallback: Fallback): string {
  return JSON.stringify([releaseId, file?.assetId ?? "", file?.digest ?? "", fallback.latestVersion, fallback.verifiedAt]);
}

/** Bytes in MiB with one decimal. */
export const mib = (bytes: unknown): string => (typeof bytes === "number" && Number.isFinite(bytes) ? (bytes / 1048576).toFixed(1) : "0.0");

/** A game folder the player chose for a new installation; `pick` tells two choices of the same folder apart. */
export interface ChosenFolder {
  path: string;
  mismatch: boolean;
  pick: number;
}

// Per game base, for as long as the page lives: the packages dialog shows the choice again when it reopens.
const chosenFolders = new Map<string, ChosenFolder>();
let picks = 0;

export function chosenFolderFor(gameBase: string | undefined): ChosenFolder | null {
  return (gameBase && chosenFolders.get(gameBase)) || null;
}

/** Records a choice; choosing the same folder again is a new choice, so it is checked again. */
export function chooseFolder(gameBase: string, path: string, mismatch: boolean): ChosenFolder {
  const chosen = { path, mismatch, pick: ++picks };
  chosenFolders.set(gameBase, chosen);
  return chosen;
}

export function forgetChosenFolder(gameBase: string | undefined): void {
  if (gameBase) chosenFolders.delete(gameBase);
}

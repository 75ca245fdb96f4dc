// Which drive a folder path lies on. Windows ids are drive letters ("C:"); on Linux the ids are the mount points
// of local block devices, and the drive of a path is the longest mount point that is a prefix of it.
import type { DriveInfo } from "./types";

const letterPattern = /^[A-Za-z]:/;

function onMountPoint(path: string, mount: string): boolean {
  if (mount === "/") return path.startsWith("/");
  const bare = mount.replace(/\/+$/, "");
  return path === bare || path.startsWith(`${bare}/`);
}

/**
 * The target drive id of an install folder: nothing for an empty setting, the drive letter with its colon for a
 * Windows path, the longest matching mount point among the known drives for an absolute Linux path, and an empty
 * text when the path names no drive.
 */
export function driveOfPath(path: string | null | undefined, drives: readonly DriveInfo[] | null | undefined): string | undefined {
  if (!path) return undefined;
  const letter = letterPattern.exec(path);
  if (letter) return letter[0];
  if (!path.startsWith("/")) return "";
  let best = "";
  for (const drive of drives ?? []) {
    const id = drive?.id;
    if (typeof id !== "string" || !id.startsWith("/")) continue;
    if (onMountPoint(path, id) && id.length > best.length) best = id;
  }
  return best;
}

/** The snapshot's drive with this id, compared ignoring case as drive letters are. */
export function findDrive(drives: readonly DriveInfo[] | null | undefined, id: string): DriveInfo | undefined {
  const wanted = id.toLowerCase();
  return (drives ?? []).find((drive) => typeof drive?.id === "string" && drive.id.toLowerCase() === wanted);
}

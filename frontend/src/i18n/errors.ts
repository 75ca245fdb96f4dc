import type { ManagedErrorCode } from "../generated/commands";
import { defaultTranslate, type Translate } from "./translate";

// Keyed by the core's own codes, so a code the core does not have fails the type check.
const managedErrorKeys: Partial<Record<ManagedErrorCode, string>> = {
  "source-unavailable": "could.not.verify.the.package.online.try",
  "unsupported-package": "this.version.uses.an.installation.method.the",
  "invalid-source": "the.package.source.does.not.match.the",
  changed: "the.selected.package.has.changed.or.is",
  withdrawn: "this.build.or.package.has.been.withdrawn",
  "game-directory": "could.not.read.required.files.in.that",
  "game-executable-format": "the.executable.in.this.game.folder.has",
  "insufficient-space": "not.enough.space.on.the.install.drive",
  "size-mismatch": "the.downloaded.file.size.does.not.match",
  "digest-mismatch": "the.package.failed.its.integrity.check.download",
  "unsafe-path": "the.package.contains.an.unsupported.file.path",
  "archive-limit": "the.extracted.size.or.file.count.exceeds",
  "invalid-archive": "could.not.read.the.archive",
  "invalid-executable": "the.declared.entry.point.is.not.a",
  "missing-entry": "the.package.is.missing.the.executable.declared",
  "already-installed": "this.version.is.already.installed",
  "cleanup-pending": "complete.the.previous.uninstall.first",
  busy: "a.build.or.installation.is.already.using",
  launch: "could.not.launch.the.program.check.the",
  download: "the.package.download.failed.try.again",
  "asset-unavailable": "availability.networkFile",
  "download-interrupted": "the.download.was.interrupted.select.download.or",
  io: "could.not.read.or.write.files.check",
};

const launchIssueKeys: Record<string, string> = {
  "file-read": "the.program.could.not.read.a.startup",
  "image-format": "the.program.could.not.recognize.a.game",
  "shader-files": "the.program.could.not.read.shader.files",
  "memory-allocation": "the.program.ran.out.of.allocatable.memory",
  "graphics-device-lost": "the.graphics.driver.stopped.responding.or.windows",
};

const repositoryProblemKeys = {
  repository_unavailable: "availability.repoShort",
  repository_unlisted: "availability.unlistedShort",
} as const;

export type RepositoryProblem = keyof typeof repositoryProblemKeys;

/** The sentence key of an error code, or undefined. Inherited names such as "toString" know no sentence. */
export function messageKeyForError(code: unknown): string | undefined {
  const text = String(code);
  return Object.hasOwn(managedErrorKeys, text) ? managedErrorKeys[text as ManagedErrorCode] : undefined;
}

interface BuildStateLike {
  running?: unknown;
  stoppedByUser?: unknown;
  exitCode?: unknown;
  launchDiagnostic?: { issue?: unknown } | null;
}

export function launchIssueMessage(
  buildState: BuildStateLike | null | undefined,
  translate: Translate = defaultTranslate,
): string | undefined {
  const issue = buildState?.launchDiagnostic?.issue;
  if (typeof issue !== "string" || !Object.hasOwn(launchIssueKeys, issue)) return undefined;
  return translate(launchIssueKeys[issue]);
}

export function exitedAbnormally(buildState: BuildStateLike | null | undefined): boolean {
  if (!buildState || buildState.running || buildState.stoppedByUser) return false;
  const code = buildState.exitCode;
  return code !== undefined && code !== null && code !== 0;
}

interface BuildLike {
  hardwareStatus?: { reasons?: unknown } | null;
}

export function repositoryProblem(build: BuildLike | null | undefined): RepositoryProblem | undefined {
  const reasons = build?.hardwareStatus?.reasons;
  if (!Array.isArray(reasons)) return undefined;
  if (reasons.includes("repository_unavailable")) return "repository_unavailable";
  if (reasons.includes("repository_unlisted")) return "repository_unlisted";
  return undefined;
}

export function repositoryProblemKey(build: BuildLike | null | undefined): string | undefined {
  const problem = repositoryProblem(build);
  return problem ? repositoryProblemKeys[problem] : undefined;
}

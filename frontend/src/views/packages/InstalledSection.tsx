// The installed build inside the packages dialog: its state and actions (stop, roll back, uninstall with their
// confirmations), why it exited, its saves, run history, launch settings and game folder.
import { Check } from "lucide-react";
import type { ReactNode } from "react";
import type { ManagedGroup } from "../../bridge/nativeBridge";
import { normalizeDigest, revokedDigestSet } from "../../domain/digests";
import { exitedAbnormally, launchIssueMessage } from "../../i18n/errors";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { GameFolderSearch, problemKindKey, type GameRecord } from "../gamesearch/GameFolderSearch";
import { RunHistoryTrigger } from "../runs/RunHistory";
import { formatExitCodeWithCause } from "../runs/runLogic";
import { SavesTrigger } from "../saves/SavesDialog";
import { DialogFrame } from "../common/DialogFrame";
import { Icon } from "../common/controls";
import { LaunchSettings, type LaunchSettingsState } from "./LaunchSettings";
import type { Outcome } from "./PackagesDialog";
import type { GameDirectoryCheck } from "./packagesLogic";

export type Confirmation = { kind: "stop"; buildId: string; name: string } | { kind: "uninstall" };

export function ProblemsList({ check, open = false }: { check: GameDirectoryCheck; open?: boolean }) {
  const t = useTranslate();
  return (
    <details className="managed-requirements managed-directory-problems" open={open}>
      <summary>{t("build.filesFailed", { count: check.problems.length })}</summary>
      <ul>
        {check.problems.map((problem) => (
          <li key={`${problem.kind}:${problem.path}`}>
            {t(problemKindKey(problem.kind))} <code>{problem.path}</code>
          </li>
        ))}
      </ul>
    </details>
  );
}

export interface InstalledSectionProps {
  buildId: string;
  buildName: string;
  withdrawn: boolean;
  occupied: boolean;
  canInstall: boolean;
  canLaunch: boolean;
  jobShown: boolean;
  launchHint: string;
  generalBlocker: string | undefined;
  busy: boolean;
  error: string;
  outcome: Outcome | null;
  setOutcome: (outcome: Outcome | null) => void;
  folderChange: GameDirectoryCheck | null;
  setFolderChange: (check: GameDirectoryCheck | null) => void;
  confirmation: Confirmation | null;
  setConfirmation: (confirmation: Confirmation | null) => void;
  runOperation: (work: () => Promise<unknown>, stop?: boolean) => Promise<void>;
}

export function InstalledSection(props: InstalledSectionProps) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const { buildId, withdrawn, occupied } = props;
  const entry = state.localBuilds.get(buildId);
  const snapshot = entry?.snapshot;
  const installed = snapshot?.current ?? null;
  const running = snapshot?.running === true;
  const managed = (state.bridge as { managed?: ManagedGroup }).managed!;
  const gameBase = snapshot?.gameBase as string | undefined;
  const gameRecord = installed && gameBase && Object.hasOwn(state.bootstrap.games, gameBase) ? (state.bootstrap.games[gameBase] as GameRecord) : undefined;
  const previousVersion = snapshot?.previousVersion as string | undefined;
  const previousRevoked = revokedDigestSet(state.bootstrap.clientPolicy.revokedDigests).has(normalizeDigest(snapshot?.previousDigest));
  const managementHint = running ? "stop.the.build.before.changing.folders.updating" : props.generalBlocker;
  const gameDirectory = snapshot?.gameDirectory as string | undefined;
  const status =
    entry?.operation === "uninstall"
      ? "uninstalling"
      : running
        ? "running"
        : snapshot?.stoppedByUser
          ? "stopped"
          : exitedAbnormally(snapshot)
            ? "program.exited.unexpectedly"
            : snapshot?.exitCode === 0
              ? "program.exited"
              : "";
  const errorLine = props.error || entry?.launchError || (!props.canLaunch ? entry?.readError : "") || "";
  const hintHidden = entry?.operation === "uninstall" || (props.canLaunch && !props.jobShown && managementHint !== undefined && t(managementHint) === props.launchHint);

  const changeFolder = (given?: string) =>
    props.runOperation(async () => {
      const path = given ?? (await state.bridge.pickInstallDirectory(gameDirectory ?? "", t("choose.game.folder")));
      if (!path || !gameBase || !gameRecord) return;
      props.setFolderChange(null);
      const result = (await managed.gameDirectory(buildId, gameBase, gameRecord, path, true)) as GameDirectoryCheck | null;
      if (!result) throw "game-directory";
      props.setFolderChange(result);
      if (result.problems.length === 0) await state.refreshLocalBuild(buildId, true);
    });

  const uninstall = async () => {
    if (occupied || managementHint) return;
    props.setFolderChange(null);
    let done = false;
    await props.runOperation(async () => {
      try {
        await state.runManagedAction(buildId, "uninstall");
        done = true;
      } catch (code) {
        await state.refreshLocalBuild(buildId, true);
        throw code;
      }
    });
    if (done) props.setOutcome({ kind: "uninstalled" });
  };

  const focusTitle = () => requestAnimationFrame(() => document.getElementById("packages-dialog-title")?.focus());
  const confirmation = props.confirmation;
  const settings = snapshot?.launchSettings as LaunchSettingsState | undefined;

  const cancel = () => props.setConfirmation(null);
  const confirmations = (
    <>
      {confirmation?.kind === "stop" ? (
        <ConfirmFrame
          id="stop-build"
          title={t("stop.running.build")}
          confirmLabel={t("confirm.stop")}
          cancelLabel={t("cancel")}
          onCancel={cancel}
          onConfirm={() => {
            if (occupied) return;
            void props.runOperation(() => state.runManagedAction(confirmation.buildId, "stop"), true).then(focusTitle);
          }}
        >
          <p>{t("build.stopping", { name: confirmation.name })}</p>
          <p>{t("save.your.game.progress.first")}</p>
        </ConfirmFrame>
      ) : null}
      {confirmation?.kind === "uninstall" ? (
        <ConfirmFrame
          id="uninstall"
          title={t("confirm.uninstall")}
          confirmLabel={t("confirm.uninstall")}
          cancelLabel={t("cancel")}
          confirmDisabled={!!managementHint}
          onCancel={cancel}
          onConfirm={() => void uninstall().then(focusTitle)}
        >
          <p>{t("build.uninstalling", { name: props.buildName })}</p>
          <p>{t("game.files.saves.and.settings.will.be")}</p>
        </ConfirmFrame>
      ) : null}
    </>
  );

  // The last operation's error and, when the installation could not be read, the way to read it again.
  const failure = (
    <>
      {errorLine ? <p role="alert" className="form-error">{t(errorLine)}</p> : null}
      {entry?.readError ? (
        <button type="button" className="secondary-button" onClick={() => void state.refreshLocalBuild(buildId)}>
          {t("recheck.local.installation")}
        </button>
      ) : null}
    </>
  );

  if (!installed && !snapshot?.cleanupPending) {
    return (
      <>
        {confirmations}
        {props.outcome?.kind === "uninstalled" ? (
          <p role="status" className="form-success">
            <Icon icon={Check} /> {t("build.uninstalled")}
          </p>
        ) : null}
        {failure}
      </>
    );
  }

  return (
    <section className="managed-installed" aria-labelledby="managed-installed-title">
      <h3 id="managed-installed-title">
        {installed ? (
          <>
            {t("installed.version")} <strong>{installed.version}</strong>
          </>
        ) : (
          t("uninstall.incomplete")
        )}
      </h3>
      {status ? <p className={status === "program.exited.unexpectedly" ? "managed-status managed-exit-warning" : "managed-status"}>{t(status)}</p> : null}
      <div className="button-row">
        {running ? (
          <button type="button" className="secondary-button" disabled={occupied} onClick={() => props.setConfirmation({ kind: "stop", buildId, name: props.buildName })}>
            {t("stop.build")}
          </button>
        ) : null}
        {previousVersion && !withdrawn && !previousRevoked ? (
          <button
            type="button"
            className="secondary-button"
            disabled={!!managementHint || withdrawn}
            aria-describedby={managementHint ? "managed-actions-hint" : undefined}
            onClick={() => {
              props.setFolderChange(null);
              void props.runOperation(() => state.runManagedAction(buildId, "rollback"));
            }}
          >
            {t("build.rollbackTo", { version: previousVersion })}
          </button>
        ) : null}
        <button type="button" className="quiet-button managed-uninstall-button" disabled={!!managementHint} aria-describedby={managementHint ? "managed-actions-hint" : undefined} onClick={() => props.setConfirmation({ kind: "uninstall" })}>
          {t(snapshot?.cleanupPending ? "continue.uninstall" : "uninstall.this.build")}
        </button>
        {installed ? <SavesTrigger key={normalizeDigest(installed.digest)} buildId={buildId} disabled={occupied || running} /> : null}
      </div>
      {managementHint ? (
        <p id="managed-actions-hint" className={hintHidden ? "visually-hidden" : "managed-hint"}>
          {t(managementHint)}
        </p>
      ) : null}
      {withdrawn && (gameRecord || previousVersion) ? (
        <p id="managed-withdrawn-hint" className="visually-hidden">
          {t("this.build.has.been.withdrawn")}
        </p>
      ) : null}
      {failure}

      {installed && exitedAbnormally(snapshot) ? (
        <div className="managed-exit-diagnostic">
          <p>
            {(snapshot?.launchDiagnostic?.issue && !withdrawn ? launchIssueMessage(snapshot, t) : undefined) ??
              t(withdrawn ? "include.the.installed.version.and.technical.details" : "if.the.program.exits.again.include.the")}
          </p>
          <details>
            <summary>{t("technical.details")}</summary>
            <p>
              {t("exit.code")} <code>{formatExitCodeWithCause(state.locale, snapshot!.exitCode as number)}</code>
            </p>
            {typeof (snapshot?.launchDiagnostic as { summary?: unknown })?.summary === "string" ? (
              <pre className="selectable-text">{(snapshot!.launchDiagnostic as { summary: string }).summary}</pre>
            ) : null}
          </details>
        </div>
      ) : null}

      {installed ? <RunHistoryTrigger buildId={buildId} running={running} starting={entry?.operation === "launch"} exitCode={snapshot?.exitCode} /> : null}

      {installed && settings ? (
        <LaunchSettings
          key={JSON.stringify([installed.releaseId, installed.assetId, installed.digest, installed.variantId])}
          buildId={buildId}
          installed={installed}
          settings={settings}
          disabled={!!managementHint || withdrawn || occupied}
        />
      ) : null}

      {gameRecord ? (
        <div className="managed-game-folder">
          <h4>{t(props.canInstall ? "game.files.folder.for.this.version" : "game.files.folder")}</h4>
          {gameDirectory ? <code className="selectable-text">{gameDirectory}</code> : null}
          {props.folderChange && props.folderChange.problems.length > 0 ? (
            <>
              <p role="alert" className="form-error">
                {t("the.selected.folder.failed.validation.the.current")}
              </p>
              <ProblemsList check={props.folderChange} open />
            </>
          ) : props.folderChange ? (
            <p role="status" className="form-success">
              {t("game.folder.updated.you.can.launch.again")}
            </p>
          ) : null}
          <div className="button-row">
            <button type="button" className="secondary-button" disabled={!!managementHint || withdrawn} onClick={() => void changeFolder()}>
              {t("change.game.folder")}
            </button>
            {!props.canInstall && gameBase ? (
              <GameFolderSearch game={gameRecord} gameBase={gameBase} disabled={!!managementHint || withdrawn || occupied} onChoose={(path) => void changeFolder(path)} />
            ) : null}
          </div>
        </div>
      ) : null}

      {confirmations}
    </section>
  );
}

/** A confirmation over the packages dialog: its text, Cancel (focused first) and the confirming action. */
function ConfirmFrame(props: {
  id: "stop-build" | "uninstall";
  title: string;
  confirmLabel: string;
  cancelLabel: string;
  confirmDisabled?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  children: ReactNode;
}) {
  return (
    <DialogFrame
      id={`${props.id}-dialog`}
      title={props.title}
      descriptionId={`${props.id}-description`}
      className="uninstall-modal"
      showNotice={false}
      onClose={props.onCancel}
      footer={
        <>
          <button type="button" className="quiet-button" data-dialog-focus onClick={props.onCancel}>
            {props.cancelLabel}
          </button>
          <button type="button" className="primary-button" disabled={props.confirmDisabled} onClick={props.onConfirm}>
            {props.confirmLabel}
          </button>
        </>
      }
    >
      <div id={`${props.id}-description`}>{props.children}</div>
    </DialogFrame>
  );
}

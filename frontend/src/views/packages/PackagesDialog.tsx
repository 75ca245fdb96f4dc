// The packages dialog: choose a release and package, point a new installation at the game's folder, install it
// with visible progress, and launch it; for an installed build its state, actions, run history and settings.
import { useEffect, useRef, useState } from "react";
import type { ManagedGroup } from "../../bridge/nativeBridge";
import { isHttpsUrl } from "../../catalog/rules";
import { normalizeDigest, revokedDigestSet } from "../../domain/digests";
import { driveOfPath } from "../../domain/drives";
import { choosePackage, hasGpuRules, launchableFiles, matchingAdapters, type PackageFile } from "../../domain/packages";
import { checkRequirements, launchBlocker } from "../../domain/requirements";
import { exitedAbnormally, messageKeyForError } from "../../i18n/errors";
import { useTranslate, type Translate } from "../../i18n/translate";
import { useLauncherStore, type LauncherState } from "../../store/launcherStore";
import { manualReleaseFor, manualReleaseStatus, packagesUsable, selectedBuild } from "../../store/selectors";
import { isTransferActive, transferPercent, type TransferJob } from "../../store/transferQueue";
import { AssessmentView } from "../builds/DetailSections";
import { DialogFrame } from "../common/DialogFrame";
import { SwitchButton } from "../common/controls";
import { GameFolderSearch, type GameRecord } from "../gamesearch/GameFolderSearch";
import { timeLeftText } from "../common/format";
import { speedText } from "../transfers/TransferJob";
import { ManualReleaseRow } from "../transfers/ManualReleaseRow";
import { InstalledSection, ProblemsList, type Confirmation } from "./InstalledSection";
import {
  alreadyInstalled,
  chooseFolder,
  chosenFolderFor,
  confirmationToken,
  forgetChosenFolder,
  installBlocker,
  installOperation,
  mib,
  type Blocker,
  type Fallback,
  type FolderCheck,
  type GameDirectoryCheck,
} from "./packagesLogic";
import "./packages.css";

interface Release {
  releaseId: string;
  version: string;
  files: unknown[];
}

export type Outcome = { kind: "complete"; operation: string; version: string } | { kind: "failed"; message: string } | { kind: "uninstalled" };

export const blockerText = (t: Translate, locale: string, blocker: Blocker | undefined): string =>
  !blocker ? "" : "inline" in blocker ? (locale === "en" ? blocker.inline[1] : blocker.inline[0]) : t(blocker.key, blocker.values);

function gameRecordOf(state: LauncherState, gameBase: string | undefined): GameRecord | undefined {
  if (!gameBase || !Object.hasOwn(state.bootstrap.games, gameBase)) return undefined;
  return state.bootstrap.games[gameBase] as GameRecord;
}

export function renderPackagesDialog(_entry: unknown, close: () => void) {
  return <PackagesDialog onClose={close} />;
}

export function PackagesDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const build = selectedBuild(state);
  const managed = "managed" in state.bridge ? state.bridge.managed : undefined;
  if (!managed || !build) {
    return (
      <DialogFrame id="packages-dialog" title={t("install.and.manage")} className="managed-modal" onClose={onClose}>
        <h3>{build?.name ?? t("no.builds")}</h3>
      </DialogFrame>
    );
  }
  return <ManagedPackages key={build.buildId} onClose={onClose} />;
}

function ManagedPackages({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const build = selectedBuild(state)!;
  const buildId = build.buildId;
  const managed = (state.bridge as { managed?: ManagedGroup }).managed!;
  const locale = state.locale;
  const entry = state.localBuilds.get(buildId);
  const snapshot = entry?.snapshot;
  const installed = snapshot?.current ?? null;
  const job = state.transferJobs.find((j) => j.managed?.buildId === buildId);
  const jobActive = !!job && (isTransferActive(job) || job.phase === "paused");
  const manualJob = job?.managed?.operation === "manual";

  const [olderId, setOlderId] = useState<string | undefined>();
  const [assetId, setAssetId] = useState<string | undefined>();
  const [, setChoices] = useState(0);
  const [check, setCheck] = useState<FolderCheck | undefined>();
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [folderChange, setFolderChange] = useState<GameDirectoryCheck | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [confirmedToken, setConfirmedToken] = useState("");
  const checkRequest = useRef(0);
  const feedback = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void state.refreshLocalBuild(buildId);
    if (!state.packagesState.response && !state.packagesState.loading) void state.verifyPackages();
    // Once per opening for this build.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [buildId]);

  const response = state.packagesState.response;
  const withdrawn =
    state.bootstrap.clientPolicy.revokedBuildIds.includes(buildId) || build.packageAvailability === "withdrawn" || response?.availability === "withdrawn";
  const usable =
    !!response &&
    packagesUsable(state.packagesState.dataSource, response) &&
    !withdrawn &&
    !state.simulateOffline &&
    (build.packageAvailability === "available" || build.upstreamManaged === true) &&
    response.files.length > 0;
  const manifest = usable ? response : null;
  const trustTier = manifest?.trustTier as string | undefined;
  const olderReleases: Release[] = trustTier === "upstream_release" && Array.isArray(manifest?.olderReleases) ? (manifest.olderReleases as Release[]) : [];
  const chosenOlder = olderReleases.find((r) => r.releaseId === olderId);
  const release: Release | null = chosenOlder ?? (manifest ? { releaseId: String(manifest.releaseId), version: String(manifest.version), files: manifest.files } : null);
  const fallback = (manifest?.fallback as Fallback | undefined) ?? undefined;
  const installable = release && (trustTier === "upstream_release" || trustTier === "local_test") ? launchableFiles(release) : [];
  const operation = installOperation(installed, !!fallback, chosenOlder?.releaseId);
  const choice = choosePackage(installable, state.hardware, operation === "switch-version" ? null : installed, manifest?.legacyVariantId as string | undefined, assetId);
  const selected = choice.selected;
  const isInstalled = !!release && alreadyInstalled(installed, release.releaseId, selected);
  const occupied = busy || jobActive || !!entry?.operation;
  const revoked = revokedDigestSet(state.bootstrap.clientPolicy.revokedDigests);
  const installedRevoked = !!installed && revoked.has(normalizeDigest(installed.digest));
  const gameBase = selected && selected.gameDirMode?.kind !== "none" ? (selected.gameBase as string | undefined) : undefined;
  const gameRecord = gameRecordOf(state, gameBase);
  const chosenFolder = chosenFolderFor(gameBase);
  const setChosenFolder = (path: string | null, mismatch = false) => {
    if (!gameBase) return;
    if (path === null) forgetChosenFolder(gameBase);
    else chooseFolder(gameBase, path, mismatch);
    setChoices((n) => n + 1);
  };
  const choiceKey = chosenFolder?.path ?? null;
  const verifiedFolder = check && check.forChoice === choiceKey && check.result && check.result.problems.length === 0 ? check.result.path : undefined;
  const installFolder = (snapshot?.installRoot as string | undefined) || state.installPath || undefined;
  const showInstall = (installable.length > 0 || olderReleases.length > 0) && !withdrawn && !snapshot?.cleanupPending && (!isInstalled || choice.options.length > 1 || olderReleases.length > 0);
  const canInstall = showInstall && !!selected && !isInstalled;
  const canLaunch = !!installed && snapshot?.running !== true;
  const token = fallback && release ? confirmationToken(release.releaseId, selected, fallback) : "";
  const otherRunningId = [...state.localBuilds].find(([id, e]) => id !== buildId && e.snapshot?.running === true)?.[0];
  const otherRunning = otherRunningId ? { id: otherRunningId, name: state.bootstrap.builds.find((b) => b.buildId === otherRunningId)?.name ?? otherRunningId } : undefined;

  // The game folder of a new installation is checked again whenever what it depends on changes.
  useEffect(() => {
    if (!gameBase || !gameRecord) return;
    const mine = ++checkRequest.current;
    const forChoice = choiceKey;
    setCheck({ forChoice, result: undefined, failed: false });
    managed.gameDirectory(buildId, gameBase, gameRecord, forChoice, null).then(
      (result: unknown) => mine === checkRequest.current && setCheck({ forChoice, result: (result ?? null) as GameDirectoryCheck | null, failed: false }),
      () => mine === checkRequest.current && setCheck({ forChoice, result: null, failed: true }),
    );
    // The record is the bootstrap's own object; its identity changes with the document. The same folder
    // chosen again is checked again: the player may have mended its files meanwhile.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [buildId, gameBase, gameRecord, choiceKey, chosenFolder?.pick]);
  useEffect(() => () => void (checkRequest.current += 1), []);

  useEffect(() => {
    if (installable.some((f) => f.variant) && state.hardwareProbe.kind === "idle") void state.runHardwareCheck();
  }, [installable.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const showJob = !!job && jobActive && !manualJob;
  useEffect(() => {
    if (showJob || outcome) feedback.current?.focus({ preventScroll: true });
  }, [showJob, outcome?.kind]); // eslint-disable-line react-hooks/exhaustive-deps

  const blocker = installBlocker({
    readError: entry?.readError,
    hasSnapshot: !!snapshot,
    manualJobActive: jobActive && manualJob,
    running: snapshot?.running === true,
    withdrawn,
    busyOrOperation: busy || !!entry?.operation,
    confirmationMissing: !!fallback && canInstall && confirmedToken !== token,
    otherRunning,
    gameBaseNeeded: !!gameBase,
    hasGameRecord: !!gameRecord,
    check: check && check.forChoice === choiceKey ? check : undefined,
    verifiedFolder,
  });
  const generalKey = launchBlocker(state, buildId) ?? (jobActive ? "finish.or.cancel.this.build.s.download" : busy ? "wait.for.the.current.operation.to.finish" : undefined);
  const launchKey = withdrawn || installedRevoked ? "this.build.has.been.withdrawn.and.cannot" : snapshot?.cleanupPending ? "complete.the.previous.uninstall.first" : (entry?.readError ?? generalKey);

  /** Runs one operation with the busy flag; a stop passes the general blocker. */
  const runOperation = async (work: () => Promise<unknown>, stop = false) => {
    if (occupied || (!stop && generalKey)) return;
    setBusy(true);
    setError("");
    setConfirmation(null);
    setOutcome(null);
    try {
      await work();
    } catch (code) {
      setError(messageKeyForError(code) ?? "the.operation.failed.try.again");
    } finally {
      setBusy(false);
    }
  };

  const install = async () => {
    if (occupied || blocker || !canInstall || !selected || !release) return;
    setFolderChange(null);
    setConfirmedToken("");
    setError("");
    setConfirmation(null);
    setOutcome(null);
    const request = {
      buildId,
      releaseId: release.releaseId,
      ...(fallback ? { acceptedFallback: { ...fallback } } : {}),
      assetId: selected.assetId,
      digest: selected.digest ?? "",
      ...(selected.variant?.id ? { variantId: selected.variant.id } : {}),
      ...(state.installPath ? { preferredRoot: state.installPath } : {}),
      ...(verifiedFolder ? { gameDirectory: verifiedFolder } : {}),
      speedCapMbps: state.speedCapMbps,
    };
    try {
      const result = await state.installManagedBuild(request, selected.name ?? selected.assetId, selected.bytes ?? 0, operation);
      setOutcome({ kind: "complete", operation, version: result?.current?.version ?? "" });
    } catch (code) {
      if (code !== "download-cancelled") setOutcome({ kind: "failed", message: messageKeyForError(code) ?? "installation.failed.try.again" });
    }
  };

  const pickFolder = async () => {
    try {
      const path = await state.bridge.pickInstallDirectory(check?.result?.path ?? "", t("choose.game.folder"));
      if (path) setChosenFolder(path);
    } catch {
      setError("could.not.open.the.folder.picker");
    }
  };

  const hint = blockerText(t, locale, blocker);
  const launchHint = launchKey ? t(launchKey) : "";
  const footerShown = canInstall || canLaunch || !!outcome || showJob;
  const launchLabel = entry?.operation === "launch" ? "launching" : exitedAbnormally(snapshot) || entry?.launchError ? "retry.launch" : "launch";

  return (
    <DialogFrame
      id="packages-dialog"
      title={t("install.and.manage")}
      className="managed-modal"
      dismissible={!busy}
      onClose={onClose}
      footer={
        footerShown ? (
          <div className="packages-footer">
            <div className="managed-feedback" tabIndex={-1} ref={feedback} data-progress={showJob ? "true" : undefined}>
              {showJob && job ? <JobProgress job={job} operation={operation} /> : null}
              {showJob && job ? <JobControls job={job} /> : null}
              {outcome?.kind === "failed" ? <p role="alert" className="form-error">{t(outcome.message)}</p> : null}
              {outcome?.kind === "complete" ? (
                <p role="status" className="form-success">
                  {t(outcome.operation === "switch-version" ? "version.switched" : outcome.operation === "update" ? "update.complete" : "installation.complete")} <strong>{outcome.version}</strong>
                </p>
              ) : null}
            </div>
            {!showJob && (canInstall || canLaunch) ? (
              <div className="managed-actions-row">
                {canInstall && !blocker && !outcome ? (
                  <p className="muted install-destination">
                    {t("install.destination")} <code>{installFolder ?? t("install.defaultFolder")}</code>
                  </p>
                ) : null}
                {canInstall && hint ? (
                  <p id="managed-install-hint" className="managed-hint">
                    {hint}
                    {otherRunning && blocker && "key" in blocker && blocker.key === "build.stopBeforeStartingAnother" ? (
                      <button type="button" className="quiet-button" onClick={() => setConfirmation({ kind: "stop", buildId: otherRunning.id, name: otherRunning.name })}>
                        {t("stop.build")}
                      </button>
                    ) : null}
                  </p>
                ) : null}
                {canLaunch && launchHint && launchHint !== (canInstall ? hint : "") ? (
                  <p id="managed-launch-hint" className="managed-hint">
                    {launchHint}
                  </p>
                ) : null}
                <div className="button-row">
                  {canInstall ? (
                    <button
                      type="button"
                      className={installed ? "secondary-button" : "primary-button"}
                      disabled={!!blocker || occupied}
                      aria-describedby={hint ? "managed-install-hint" : undefined}
                      onClick={() => void install()}
                    >
                      {t(operation === "switch-version" ? "download.and.switch" : operation === "update" ? "download.and.update" : "download.and.install")}
                    </button>
                  ) : null}
                  {canLaunch ? (
                    <button
                      type="button"
                      className="primary-button"
                      disabled={!!launchKey}
                      aria-describedby={launchHint ? "managed-launch-hint" : undefined}
                      onClick={() => {
                        setFolderChange(null);
                        void runOperation(() => state.runManagedAction(buildId, "launch"));
                      }}
                    >
                      {t(launchLabel)}
                    </button>
                  ) : null}
                </div>
              </div>
            ) : null}
          </div>
        ) : undefined
      }
    >
      <section className="packages-build">
        <div className="packages-build-head">
          <h3>{build.name}</h3>
          <button
            type="button"
            className="quiet-button"
            onClick={() => {
              onClose();
              state.openModal("builds", "compare");
            }}
          >
            {t("choose.another.build")}
          </button>
        </div>
        <ContentStatus installed={!!installed} withdrawn={withdrawn} usable={usable} />
      </section>

      {showInstall && release ? (
        <section className="packages-install" aria-labelledby="packages-install-title">
          <h3 id="packages-install-title">
            {t("install.version")} <strong>{release.version}</strong>
          </h3>
          {chosenOlder || fallback ? <p className="muted">{t("older.versions")}</p> : olderReleases.length > 0 ? <p className="muted">{t("latest.stable.release")}</p> : null}
          {olderReleases.length > 0 ? (
            <details className="older-versions">
              <summary>{t("older.versions")}</summary>
              <div className="segmented-control" role="group" aria-label={t("choose.version.to.install")}>
                {[{ releaseId: "", version: fallback ? String(manifest!.version) : t("build.latestVersion", { version: String(manifest!.version) }) }, ...olderReleases].map((r) => (
                  <button
                    key={r.releaseId || "latest"}
                    type="button"
                    aria-pressed={(olderId ?? "") === r.releaseId || (!chosenOlder && r.releaseId === "")}
                    disabled={occupied}
                    onClick={() => {
                      setOlderId(r.releaseId || undefined);
                      setAssetId(undefined);
                      setOutcome(null);
                    }}
                  >
                    {r.version}
                  </button>
                ))}
              </div>
            </details>
          ) : null}
          <PackageChoice
            options={choice.options}
            selected={selected}
            chosen={assetId}
            occupied={occupied}
            isInstalled={isInstalled}
            demo={trustTier === "local_test"}
            onChoose={(id) => setAssetId(id)}
          />
          {canInstall ? (
            <AssessmentView
              compact
              source={build.hardwareStatus}
              assessment={checkRequirements(
                state.hardware && selected && hasGpuRules(selected) ? { ...state.hardware, gpus: matchingAdapters(selected, state.hardware) } : state.hardware,
                build,
                driveOfPath(installFolder, state.hardware?.drives),
                t,
                release.version || installed?.version || (build.hardwareStatus ? "" : undefined),
              )}
            />
          ) : null}
          {fallback && !withdrawn ? (
            <div className="managed-notice" role="note">
              <p>{t("install.reviewPending", { version: fallback.latestVersion })}</p>
              {!Number.isNaN(Date.parse(fallback.verifiedAt)) ? (
                <p className="muted">
                  {t("install.lastChecked", {
                    version: String(manifest!.version),
                    time: new Date(fallback.verifiedAt).toLocaleString(locale === "en" ? "en-US" : "zh-CN", { dateStyle: "medium", timeStyle: "short" }),
                  })}
                </p>
              ) : null}
              {canInstall ? (
                <SwitchButton
                  label={locale === "en" ? `Install older version ${release.version}` : `确认安装旧版 ${release.version}`}
                  checked={confirmedToken === token}
                  disabled={occupied}
                  onChange={(on) => setConfirmedToken(on ? token : "")}
                />
              ) : null}
            </div>
          ) : null}
          {gameBase ? (
            <div className="managed-game-folder">
              <h4>{t(installed && gameRecordOf(state, snapshot?.gameBase as string | undefined) ? "game.files.folder.used.after.the.update" : "game.files.folder")}</h4>
              {!gameRecord ? (
                <p>{t("required.game.files.are.unspecified.for.this")}</p>
              ) : !check || check.forChoice !== choiceKey || (check.result === undefined && !check.failed) ? (
                <p className="muted">{t("checking.game.files")}</p>
              ) : check.failed ? (
                <p className="form-error">{t("could.not.check.this.folder.choose.it")}</p>
              ) : check.result === null ? (
                <p>{t("build.selectDirectory", { file: gameRecord.primaryExe })}</p>
              ) : (
                <>
                  <code className="selectable-text">{check.result!.path}</code>
                  {check.result!.problems.length > 0 ? (
                    <ProblemsList check={check.result!} open />
                  ) : (
                    <p className="form-success">{t(chosenFolder?.mismatch ? "discovery.mismatchNote" : "discovery.verified")}</p>
                  )}
                </>
              )}
              {gameRecord ? (
                <div className="button-row">
                  <button type="button" className="secondary-button" disabled={occupied || snapshot?.running === true} onClick={() => void pickFolder()}>
                    {t(check?.result ? "change.game.folder" : "choose.game.folder")}
                  </button>
                  <GameFolderSearch
                    game={gameRecord}
                    gameBase={gameBase}
                    disabled={occupied || snapshot?.running === true}
                    remembered={check?.result?.path}
                    onForget={() => {
                      checkRequest.current += 1;
                      setChosenFolder(null);
                      setCheck({ forChoice: null, result: null, failed: false });
                    }}
                    onChoose={(path, mismatch) => setChosenFolder(path, mismatch)}
                  />
                </div>
              ) : null}
            </div>
          ) : null}
          {selected ? (
            <details className="managed-provenance">
              <summary>{t("file.source.and.integrity")}</summary>
              <dl>
                <dt>{t("download.source")}</dt>
                <dd>
                  {trustTier === "local_test" ? (
                    t("bundled.test.program")
                  ) : isHttpsUrl(build.releaseURL) ? (
                    <button
                      type="button"
                      className="quiet-button"
                      onClick={() => state.bridge.openExternal(build.releaseURL).catch(() => setError("could.not.open.the.project.releases"))}
                    >
                      {t("project.releases")}
                    </button>
                  ) : (
                    t("no.project.releases.link")
                  )}
                </dd>
                <dt>SHA-256</dt>
                <dd>
                  <code className="selectable-text">{normalizeDigest(selected.digest)}</code>
                </dd>
              </dl>
            </details>
          ) : null}
        </section>
      ) : null}

      <InstalledSection
        buildId={buildId}
        buildName={build.name}
        withdrawn={withdrawn}
        occupied={occupied}
        canInstall={canInstall}
        canLaunch={canLaunch}
        jobShown={showJob}
        launchHint={launchHint}
        generalBlocker={generalKey}
        busy={busy}
        error={error}
        outcome={outcome}
        setOutcome={setOutcome}
        folderChange={folderChange}
        setFolderChange={setFolderChange}
        confirmation={confirmation}
        setConfirmation={setConfirmation}
        runOperation={runOperation}
      />
    </DialogFrame>
  );
}

function ContentStatus({ installed, withdrawn, usable }: { installed: boolean; withdrawn: boolean; usable: boolean }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const build = selectedBuild(state)!;
  const packages = state.packagesState;
  const response = packages.response;
  if (packages.loading) return <p role="status" className="muted">{t(installed ? "checking.for.updates" : "checking.available.versions")}</p>;
  if (withdrawn) return <p className="form-warning">{t("build.withdrawn")}</p>;
  const offered = usable && launchableFiles(response).length > 0;
  const manual = manualReleaseFor(state, build);
  if (offered) {
    return manual ? (
      <details className="manual-other">
        <summary>{t("manual.other")}</summary>
        <ManualReleaseRow release={manual} secondary />
      </details>
    ) : null;
  }
  let reason: string | undefined;
  if (!state.simulateOffline) {
    if (packages.dataSource === "live" && response?.availability === "unavailable") reason = response.unavailableReason as string | undefined;
    else if (!response && (build.upstreamManaged === true || build.packageAvailability === "available")) reason = "connection";
  }
  if (manual && reason !== "repository_unavailable") return <ManualReleaseRow release={manual} secondary={installed} />;
  if (reason) {
    return (
      <div className="availability-block" data-source={reason}>
        <strong>{t(`availability.${reason}`)}</strong>
        <p>{t(installed ? "availability.installed" : reason === "repository_unavailable" ? "availability.repoPackage" : `availability.${reason}.detail`)}</p>
        <button type="button" className="secondary-button" onClick={() => void state.verifyPackages()}>
          {t("retry.check")}
        </button>
      </div>
    );
  }
  const manualStatus = manualReleaseStatus(state, build);
  if (manualStatus) return <p role="status" className="muted">{t(manualStatus)}</p>;
  if (usable && response) {
    return (
      <div>
        <p>{t("updates.versionsFound", { count: response.files.length })}</p>
        <ul>
          {(response.files as PackageFile[]).map((f) => (
            <li key={f.assetId}>
              {f.name} · {mib(f.bytes)} MiB
            </li>
          ))}
        </ul>
      </div>
    );
  }
  if (installed) return <p className="muted">{t(packages.dataSource === "live" ? "no.update.packages.available" : "could.not.check.for.updates")}</p>;
  return (
    <p className="muted">
      {t(packages.dataSource === "live" && response?.availability === "unavailable" ? "no.install.package.available" : "could.not.confirm.an.installable.version.reconnect")}
    </p>
  );
}

function PackageChoice(props: {
  options: PackageFile[];
  selected: PackageFile | undefined;
  chosen: string | undefined;
  occupied: boolean;
  isInstalled: boolean;
  demo: boolean;
  onChoose: (assetId: string) => void;
}) {
  const t = useTranslate();
  const hardware = useLauncherStore((s) => s.hardware);
  const build = useLauncherStore((s) => selectedBuild(s))!;
  const { options, selected } = props;
  if (options.length === 0) return <p className="form-warning">{t("this.version.has.no.package.for.this")}</p>;
  const list = options.length > 1 || !selected;
  return (
    <div className="package-choice">
      <h4>{t(list ? "choose.package" : "install.package")}</h4>
      {list ? (
        <div className="package-options">
          {options.map((file) => {
            const adapters = matchingAdapters(file, hardware);
            let badge: string | undefined;
            if (!props.demo && adapters.length > 0 && hardware) {
              const status = checkRequirements({ ...hardware, gpus: adapters }, build, undefined, t).status;
              badge = status === "compatible" ? "fit.meets" : status === "incompatible" ? "fit.unmet" : "unconfirmed";
            }
            return (
              <button key={file.assetId} type="button" className="package-option" aria-pressed={file === selected} disabled={props.occupied} onClick={() => props.onChoose(file.assetId)}>
                <strong>{props.demo ? t("demo.packageLabel") : file.label || file.name}</strong>
                {!props.demo && adapters.length > 0 ? <span className="muted">{adapters.map((a) => a.name).join(" / ")}</span> : null}
                {badge ? <span className="status-badge">{t(badge)}</span> : null}
              </button>
            );
          })}
        </div>
      ) : !props.chosen && selected && hasGpuRules(selected) ? (
        <p className="muted">{t("a.package.was.selected.for.this.pc")}</p>
      ) : null}
      {!selected ? <p className="muted">{t(options.some(hasGpuRules) ? "fit.pickGpu" : "select.a.package.for.this.pc")}</p> : null}
      {selected ? (
        <p className="package-file">
          {options.length === 1 && selected.label && selected.label !== selected.name ? <strong>{selected.label} </strong> : null}
          <span title={selected.name}>{selected.name}</span> · {mib(selected.bytes)} MiB
        </p>
      ) : null}
      {props.isInstalled ? <p className="form-success">{t("this.package.is.already.installed")}</p> : null}
    </div>
  );
}

function JobProgress({ job, operation }: { job: TransferJob; operation: string }) {
  const t = useTranslate();
  const locale = useLauncherStore((s) => s.locale);
  // A paused job keeps its share on show, as the home console does.
  const known = (job.phase === "downloading" || job.phase === "resuming" || job.phase === "paused") && job.totalBytes > 0;
  const moving = job.phase === "downloading" && !job.pendingAction && typeof job.speedMbps === "number" && job.speedMbps > 0;
  const left = moving ? timeLeftText(job.totalBytes - job.receivedBytes, job.speedMbps ?? 0, locale) : undefined;
  const title = job.pendingAction
    ? job.pendingAction === "pause"
      ? "pausing"
      : "cancelling"
    : job.phase === "preparing"
      ? operation === "switch-version"
        ? "preparing.to.switch.versions"
        : operation === "update"
          ? "preparing.to.update"
          : "preparing.to.install"
      : ({ queued: "queued", paused: "paused", downloading: "downloading.package", resuming: "resuming.package.download", verifying: "verifying.and.installing" } as Record<string, string>)[job.phase] ?? "queued";
  const percent = known ? transferPercent(job) : undefined;
  return (
    <div className="job-progress" data-phase={job.phase}>
      <p>
        <strong>{t(title)}</strong>
        {percent !== undefined ? <span className="job-percent"> {percent}%</span> : null}
      </p>
      <progress aria-label={t("build.installation.progress")} max={100} value={percent} />
      {known ? (
        <p className="muted">
          {mib(job.receivedBytes)} / {mib(job.totalBytes)} MiB
          {moving ? ` · ${speedText(job.speedMbps ?? 0)}` : ""}
          {left ? ` · ${t("transfer.timeLeft", { time: left })}` : ""}
        </p>
      ) : null}
      {job.error ? <p className="form-error">{t(job.error)}</p> : null}
    </div>
  );
}

function JobControls({ job }: { job: TransferJob }) {
  const t = useTranslate();
  const manage = useLauncherStore((s) => s.manageDownload);
  const offline = useLauncherStore((s) => s.simulateOffline);
  const paused = job.phase === "paused";
  return (
    <div className="button-row job-controls">
      {paused ? (
        <button type="button" className="secondary-button" disabled={offline || !!job.pendingAction} onClick={() => void manage(job.jobId, "resume")}>
          {t("resume")}
        </button>
      ) : (
        <button type="button" className="secondary-button" disabled={!job.controlsReady || !!job.pendingAction || job.phase === "verifying"} onClick={() => void manage(job.jobId, "pause")}>
          {t("pause")}
        </button>
      )}
      <button type="button" className="quiet-button" disabled={!!job.pendingAction || (!paused && (!job.controlsReady || job.phase === "verifying"))} onClick={() => void manage(job.jobId, "cancel")}>
        {t("cancel")}
      </button>
    </div>
  );
}

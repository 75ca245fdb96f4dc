import { Cpu, MoreHorizontal } from "lucide-react";
import { useRef, useState } from "react";
import { mainButton } from "../../domain/mainButton";
import { launchBlocker } from "../../domain/requirements";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore, type LauncherState } from "../../store/launcherStore";
import { manualReleaseFor, selectedBuild } from "../../store/selectors";
import { isTransferActive, type TransferJob } from "../../store/transferQueue";
import { ActionMenu, MenuItem } from "../common/ActionMenu";
import { Icon } from "../common/controls";
import { TransferJobProgress } from "../transfers/TransferJob";

/** The console's job: the selected build's active or paused transfer, else an unattached active or preview job. */
export function consoleJob(jobs: readonly TransferJob[], buildId: string | undefined): TransferJob | undefined {
  return (
    jobs.find((job) => buildId !== undefined && job.managed?.buildId === buildId && (isTransferActive(job) || job.phase === "paused")) ??
    jobs.find((job) => !job.managed && (isTransferActive(job) || job.preview))
  );
}

export const countedJobs = (jobs: readonly TransferJob[]) => jobs.filter((job) => !job.preview && (isTransferActive(job) || job.phase === "paused")).length;

function hasManaged(state: LauncherState): boolean {
  return "managed" in state.bridge && !!state.bridge.managed;
}

export function LaunchConsole() {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const build = selectedBuild(state);
  const managed = hasManaged(state);
  const job = consoleJob(state.transferJobs, build?.buildId);
  const local = managed && build ? (state.localBuilds.get(build.buildId) ?? {}) : undefined;
  let decision = mainButton(
    build,
    state.packagesState,
    job,
    local ? { local, blocked: build ? launchBlocker(state, build.buildId) : undefined, offline: state.simulateOffline } : null,
    t,
  );
  if (decision.kind === "inspect-builds" && state.explicitBuild && manualReleaseFor(state, build)) {
    decision = { kind: "manage", label: t("manual.files"), caption: t("manual.label"), disabled: false };
  }
  // The first read of this PC's state answers a moment after the first paint. Until it does, a build the player
  // did not choose keeps the fit entry, so the console does not flip from a checking line to the fit entry.
  const firstRead = decision.kind === "check-local" && !local?.snapshot && !local?.readError;
  const fitMode =
    state.bridge.native && managed && !state.explicitBuild && !job && (firstRead || ["inspect-builds", "get-build", "revoked"].includes(decision.kind));
  const caption = fitMode ? undefined : job?.preview ? t("progress.preview.only") : decision.caption;
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const count = countedJobs(state.transferJobs);
  const snapshot = local?.snapshot;

  const manage = () => {
    if (!build) return;
    state.openModal("packages");
    void state.refreshLocalBuild(build.buildId);
    void state.verifyPackages();
  };
  const startFit = () => {
    state.openModal("fit");
    void state.runHardwareCheck();
  };
  const press = () => {
    if (fitMode) return startFit();
    if (decision.disabled) return;
    switch (decision.kind) {
      case "inspect-builds":
        return state.openModal("builds", "compare");
      case "view-transfer":
        return state.openModal("tasks");
      case "get-build":
      case "manage":
        return manage();
      case "resume":
        return job ? void state.manageDownload(job.jobId, "resume") : undefined;
      case "check-local":
        return build ? void state.refreshLocalBuild(build.buildId) : undefined;
      case "launch":
        return build ? void state.runManagedAction(build.buildId, "launch") : undefined;
    }
  };
  const fromMenu = (action: () => void) => () => {
    setMenuOpen(false);
    menuButton.current?.focus({ preventScroll: true });
    action();
  };
  const graphics = "managed" in state.bridge && !!state.bridge.managed?.graphicsSettings;
  const captionRole = local?.launchError && caption === local.launchError ? "alert" : snapshot?.running ? "status" : undefined;

  return (
    <section className="launch-console" aria-label={t("build.launcher")} data-morphing={String(!!job)}>
      <div className="console-build">
        <p className={fitMode ? "console-hint" : undefined}>
          {fitMode ? (
            t("fit.hint")
          ) : (
            <>
              <span className="muted">{t("current.build.2")}</span> <strong dir="auto">{build?.name ?? t("no.builds")}</strong>
            </>
          )}
        </p>
        <button type="button" className="quiet-button" onClick={() => state.openModal("builds", "compare")}>
          {t(fitMode ? "fit.manual" : "change.build")}
        </button>
      </div>
      {job ? <TransferJobProgress job={job} /> : null}
      <div className="console-actions">
        <button
          type="button"
          className="primary-button"
          data-primary-cta="true"
          aria-disabled={!fitMode && decision.disabled ? true : undefined}
          aria-busy={(decision.kind === "get-build" && decision.disabled) || local?.operation === "launch" ? true : undefined}
          aria-haspopup={fitMode ? "dialog" : undefined}
          aria-describedby={caption ? "console-caption" : undefined}
          data-kind={fitMode ? "fit" : decision.kind}
          onClick={press}
        >
          {fitMode ? (
            <>
              <Icon icon={Cpu} />
              {t("fit.start")}
            </>
          ) : (
            decision.label
          )}
        </button>
        <div className="console-menu">
          <button
            ref={menuButton}
            type="button"
            className="icon-button"
            aria-label={t("build.management.menu")}
            data-tip={t("build.management.menu")}
            data-tip-side="above"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <Icon icon={MoreHorizontal} />
          </button>
          {menuOpen ? (
            <ActionMenu anchor={menuButton.current} onClose={() => setMenuOpen(false)} label={t("build.management.menu")}>
              <MenuItem onSelect={fromMenu(() => state.openModal("builds", "compare"))}>{t("change.build")}</MenuItem>
              {state.bridge.native && managed ? <MenuItem onSelect={fromMenu(startFit)}>{t("fit.start")}</MenuItem> : null}
              <MenuItem onSelect={fromMenu(() => state.openModal("builds", "local"))}>{t("hardware.check")}</MenuItem>
              {managed && build ? <MenuItem onSelect={fromMenu(manage)}>{t("manage.current.build")}</MenuItem> : null}
              {graphics && snapshot?.current && !snapshot.cleanupPending ? (
                <MenuItem onSelect={fromMenu(() => state.openModal("graphics"))}>{t("set.high.performance.gpu")}</MenuItem>
              ) : null}
              <MenuItem onSelect={fromMenu(() => state.openModal("tasks"))}>
                {t("download.queue")}
                {count > 0 ? `（${count}）` : ""}
              </MenuItem>
              {state.previewEnabled ? (
                <MenuItem onSelect={fromMenu(() => state.startTransferPreview())}>{t("developer.preview.simulate.progress")}</MenuItem>
              ) : null}
            </ActionMenu>
          ) : null}
        </div>
      </div>
      {caption ? (
        <p
          id="console-caption"
          role={captionRole}
          className={decision.kind === "inspect-builds" && !job ? "visually-hidden" : "console-caption"}
        >
          {caption}
        </p>
      ) : null}
    </section>
  );
}

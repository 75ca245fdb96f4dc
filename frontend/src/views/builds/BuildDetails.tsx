import { AlertTriangle, CheckCircle2, Package } from "lucide-react";
import { useEffect, useRef } from "react";
import type { LauncherBuild } from "../../catalog/types";
import type { RequirementAssessment } from "../../domain/requirements";
import { requirementsUsable } from "../../domain/requirements";
import { repositoryProblem } from "../../i18n/errors";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { manualReleaseFor, manualReleaseStatus } from "../../store/selectors";
import { FollowButton } from "../account/AccountViews";
import { Icon } from "../common/controls";
import { useOpenExternal } from "../common/useOpen";
import { AssessmentView, Findings, LabResults, ProjectDocs, RequirementsList, type ProjectLibrary } from "./DetailSections";
import { packageIssueText, packageWatchKey, projectPageOf, setupSteps, syncOf } from "./texts";

interface Standing {
  score: number;
  fps: number | null;
  reports: number | null;
}
interface Report {
  build: string;
  testedOn: string;
  setup: string;
  works: string[];
  blocks: string[];
}

export function BuildDetails({
  build,
  assessment,
  library,
  onUse,
}: {
  build: LauncherBuild;
  assessment: RequirementAssessment;
  library: ProjectLibrary | undefined;
  onUse?: () => void;
}) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const open = useOpenExternal();
  const packageButton = useRef<HTMLButtonElement>(null);
  const { refreshLocalBuild } = state;
  useEffect(() => {
    void refreshLocalBuild(build.buildId);
  }, [build.buildId, refreshLocalBuild]);

  const managed = "managed" in state.bridge && !!state.bridge.managed;
  const entry = state.localBuilds.get(build.buildId);
  const snapshot = entry?.snapshot;
  const installed = snapshot?.current?.version ?? (snapshot?.current ? "" : undefined);
  const cleanupPending = snapshot?.cleanupPending === true;
  const hasLocal = !!snapshot?.current || cleanupPending;
  const sync = syncOf(build);
  const installable = build.upstreamManaged === true || build.packageAvailability === "available";
  const manualStatus = !installable && !hasLocal ? manualReleaseStatus(state, build) : undefined;
  const manual = !installable && !hasLocal ? manualReleaseFor(state, build) : undefined;
  const withdrawn = build.packageAvailability === "withdrawn";
  const checkingLocal = managed && !snapshot && !entry?.readError;
  const response = state.packagesState.response;
  const packagesReady = response?.buildId === build.buildId && response.availability === "available" && response.stale !== true;
  const problem =
    !withdrawn && !cleanupPending && !entry?.readError && !packagesReady && build.packageAvailability !== "available" ? repositoryProblem(build) : undefined;
  const project = library?.projects.find((p) => p.id === build.projectId);
  const labBuild = library?.lab.builds.find((b) => b.id === build.buildId && b.modes.length > 0);
  const projectPage = !project && !problem ? projectPageOf(build.releaseURL) : undefined;

  let title = withdrawn
    ? t("package.withdrawn")
    : installed !== undefined
      ? t("build.installed", { version: installed })
      : cleanupPending
        ? t("uninstall.incomplete")
        : problem
          ? t(`availability.${problem}`)
          : manualStatus
            ? t("manual.releases")
            : manual
              ? t("manual.label")
              : installable
                ? t("installation.setup")
                : t("no.install.package.available");
  if (manual) title += ` · ${manual.tag}`;
  else if (installed === undefined && !withdrawn && sync?.packageVersion) title += ` · ${sync.packageVersion}`;

  const issue = packageIssueText(sync, state.locale);
  const detail = withdrawn
    ? t("distribution.for.this.build.has.ended")
    : cleanupPending
      ? t("complete.the.previous.uninstall.first")
      : problem
        ? t(installed !== undefined ? "availability.installed" : `availability.${problem}.detail`)
        : manualStatus
          ? t(manualStatus)
          : manual
            ? t("manual.intro")
            : issue
              ? issue
              : installed !== undefined
                ? t("manage.the.local.installation.and.check.for")
                : installable
                  ? t(checkingLocal ? "checking.the.local.installation" : (entry?.readError ?? "confirm.the.version.package.and.required.game"))
                  : sync?.checking
                    ? t("docs.checking")
                    : sync?.packageWatch
                      ? t(packageWatchKey(sync.packageWatch))
                      : sync?.packageReview
                        ? t("docs.packageReview")
                        : library
                          ? t("docs.noPackage")
                          : state.dataSource === "live"
                            ? t("build.installation.is.currently.unavailable")
                            : t("showing.historical.data.refresh.the.rankings.for");

  const showPackageButton = managed && !checkingLocal && (hasLocal || !!manual || (installable && !withdrawn));
  const packageLabel = manual ? "manual.files" : hasLocal || entry?.readError ? "manage.this.build" : problem ? "check.packages.again" : "fit.prepare";
  const standing = build.standing as Standing | null;
  const report = build.projectReport as Report | null;
  const setup = report ? setupSteps(report.setup) : [];

  return (
    <article className="build-details" aria-label={t("build.details")} tabIndex={-1}>
      <header className="build-details-header">
        <div>
          <h3 dir="auto">{build.name}</h3>
          <p className="muted">
            {build.stage || t("runtime.progress.unconfirmed")}
            {labBuild && standing ? ` · ${t("overall.score")} ${standing.score}` : ""}
          </p>
        </div>
        <div className="detail-actions">
          <FollowButton projectId={build.projectId || undefined} />
          {onUse ? (
            <button type="button" className="secondary-button" onClick={onUse}>
              {t("set.as.current.build")}
            </button>
          ) : null}
          {projectPage ? (
            <>
              <button type="button" className="quiet-button" onClick={() => void open(projectPage, "could.not.open.the.project.link")}>
                {t("project.repository")}
              </button>
              <button type="button" className="quiet-button" onClick={() => void open(build.releaseURL, "could.not.open.the.project.link")}>
                {t("project.releases")}
              </button>
            </>
          ) : null}
        </div>
      </header>
      <div className="build-package-status" data-source={problem}>
        <Icon icon={withdrawn || problem ? AlertTriangle : installed !== undefined ? CheckCircle2 : Package} />
        <div>
          <strong>{title}</strong>
          <p className="muted">{detail}</p>
        </div>
        {showPackageButton ? (
          <button
            ref={packageButton}
            type="button"
            className={problem && !hasLocal ? "secondary-button" : "primary-button"}
            aria-haspopup="dialog"
            onClick={() => {
              packageButton.current?.focus({ preventScroll: true });
              state.selectBuild(build.buildId);
              state.openModal("packages");
              void state.verifyPackages();
            }}
          >
            {t(packageLabel)}
          </button>
        ) : null}
      </div>
      {labBuild && library ? <LabResults build={labBuild} lab={library.lab} /> : null}
      {labBuild && !project && !problem ? <p className="muted">{t("docs.external")}</p> : null}
      {requirementsUsable(build) ? <RequirementsList build={build} /> : null}
      <AssessmentView assessment={assessment} source={build.hardwareStatus} />
      <ProjectDocs project={project} />
      {standing && !labBuild ? (
        <section className="detail-section">
          <h4>{t("ranking.data")}</h4>
          <dl className="standing">
            <div>
              <dt>{t("overall.score")}</dt>
              <dd>{standing.score}</dd>
            </div>
            <div>
              <dt>{t("measured.fps")}</dt>
              <dd>{standing.fps === null ? "—" : `${standing.fps} FPS`}</dd>
            </div>
            <div>
              <dt>{t("reports")}</dt>
              <dd>{standing.reports ?? "—"}</dd>
            </div>
          </dl>
        </section>
      ) : null}
      {report || !labBuild ? (
        <section className="detail-section">
          <h4>{t("docs.record")}</h4>
          {report ? (
            <>
              <dl className="build-report">
                <div>
                  <dt>{t("tested.version")}</dt>
                  <dd dir="auto">{report.build}</dd>
                </div>
                <div>
                  <dt>{t("test.date")}</dt>
                  <dd>
                    <time dateTime={report.testedOn.slice(0, 10)}>{report.testedOn.slice(0, 10)}</time>
                  </dd>
                </div>
                <div>
                  <dt>{t("test.setup")}</dt>
                  <dd>
                    <ul className="setup-steps">
                      {setup.map((step, i) => (
                        <li key={i}>{step}</li>
                      ))}
                    </ul>
                  </dd>
                </div>
              </dl>
              <Findings title={t("observations")} items={report.works} />
              <Findings title={t("known.limitations")} items={report.blocks} />
            </>
          ) : (
            <p className="muted">{t("no.detailed.test.records.yet")}</p>
          )}
        </section>
      ) : null}
      {typeof build.projectDescription === "string" && build.projectDescription && !(project?.repository ?? "").endsWith(`/${build.projectDescription}`) ? (
        <section className="detail-section">
          <h4>{t("project.overview")}</h4>
          <p dir="auto">{build.projectDescription}</p>
        </section>
      ) : null}
    </article>
  );
}

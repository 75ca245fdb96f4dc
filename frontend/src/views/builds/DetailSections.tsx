import { BookOpen, ExternalLink } from "lucide-react";
import { useRef } from "react";
import { isRepositoryUrl } from "../../catalog/rules";
import type { LauncherBuild } from "../../catalog/types";
import type { CheckRow, RequirementAssessment } from "../../domain/requirements";
import { readHardwareReview } from "../../domain/requirements";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "../common/controls";
import { useOpenExternal } from "../common/useOpen";
import { assessmentLabel, requirementItems, sortAdapters, sortChecks, statusWord, syncOf } from "./texts";

export interface LibraryProject {
  id: string;
  title: string;
  description: string;
  repository: string;
  state: string;
  checked: string;
  version: string;
  buildIds: string[];
  testedOn: string;
  setup: string;
  works: string[];
  blocks: string[];
  notes: { kind: string; text: string; source: string; date: string; retained: boolean }[];
}

export interface LabBuild {
  id: string;
  name: string;
  modes: { rt: string; fps: number | null; reports: number; withEvidence: number | null; fpsRange: [number, number] | null }[];
}

export interface ProjectLibrary {
  projects: LibraryProject[];
  lab: { updated: string; reference: string; builds: LabBuild[] };
}

function CheckRows({ rows }: { rows: readonly CheckRow[] }) {
  const t = useTranslate();
  return (
    <ul className="hardware-checks">
      {sortChecks(rows).map((row, i) => (
        <li key={`${row.label}-${i}`}>
          <span>
            {row.label}
            {row.detected ? ` · ${row.detected}` : ""}
          </span>
          <span className="check-status" data-status={row.status}>
            {t(statusWord[row.status])}
          </span>
        </li>
      ))}
    </ul>
  );
}

/** What this PC meets of a build's requirements; compact inside the packages and fit dialogs. */
export function AssessmentView({
  assessment,
  compact = false,
  source,
}: {
  assessment: RequirementAssessment;
  compact?: boolean;
  source?: LauncherBuild["hardwareStatus"];
}) {
  const t = useTranslate();
  const heading = useRef<HTMLHeadingElement>(null);
  const hardware = useLauncherStore((s) => s.hardware);
  const probe = useLauncherStore((s) => s.hardwareProbe);
  const native = useLauncherStore((s) => s.bridge.native);
  const runHardwareCheck = useLauncherStore((s) => s.runHardwareCheck);
  const hasResults = assessment.checks.length > 0 || assessment.gpu !== null;
  const label = assessmentLabel(assessment, !!hardware);
  const reasons = (source?.reasons ?? []) as string[];
  const results = (
    <>
      <CheckRows rows={assessment.checks} />
      {assessment.gpu ? (
        <div className="adapter-checks">
          <h5>{t("gpu.capabilities")}</h5>
          <p>
            {t(
              assessment.gpu.status === "compatible"
                ? "a.gpu.meets.all.requirements"
                : assessment.gpu.status === "pending"
                  ? "gpu.compatibility.is.unconfirmed"
                  : "no.gpu.meets.all.requirements",
            )}
          </p>
          {assessment.gpu.adapters.length === 0 ? (
            <p className="muted">{t("no.gpu.capabilities.detected.yet")}</p>
          ) : (
            <ul aria-label={t("checks.by.gpu")}>
              {sortAdapters(assessment.gpu.adapters).map((adapter, i) => (
                <li key={`${adapter.id ?? i}`}>
                  <p>
                    <strong dir="auto">{adapter.name}</strong>{" "}
                    <span className="check-status" data-status={adapter.status}>
                      {t(statusWord[adapter.status])}
                    </span>
                  </p>
                  <CheckRows rows={adapter.checks} />
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : null}
    </>
  );
  const canCheck = hasResults && assessment.status === "pending" && native;
  return (
    <section className="detail-section">
      <div className="split-heading">
        <h4 ref={heading} tabIndex={-1}>
          {t("pc.compatibility")}
          {!compact && assessment.verifiedVersion && !assessment.versionMismatch ? ` · ${assessment.verifiedVersion}` : ""}
        </h4>
        {hasResults ? (
          <span className="status-badge" role="status" data-status={assessment.status}>
            {t(label)}
          </span>
        ) : null}
      </div>
      {assessment.versionMismatch ? (
        <p>{t("fit.versionMismatch", { version: assessment.verifiedVersion ?? "" })}</p>
      ) : hasResults ? (
        compact ? (
          <details className="managed-requirements" open={assessment.status === "incompatible"}>
            <summary>{t("view.hardware.check.results")}</summary>
            {results}
          </details>
        ) : (
          results
        )
      ) : (
        <p className="muted">
          {t(
            reasons.includes("source_limited")
              ? "availability.rate_limited.detail"
              : reasons.some((r) => ["release_unavailable", "document_unavailable", "source_unavailable"].includes(r))
                ? "availability.docs"
                : "the.project.has.not.published.its.requirements",
          )}
        </p>
      )}
      {hardware && assessment.checkedOnly && compact ? <p className="muted">{t("docs.hardwareReview")}</p> : null}
      {canCheck && hardware && !assessment.checkedOnly ? <p className="muted">{t("hardware.checkMissing")}</p> : null}
      {canCheck && !hardware ? (
        <p className="check-prompt">
          <span>{t("run.a.hardware.check.to.compare.your")}</span>
          <button
            type="button"
            className="quiet-button"
            disabled={probe.kind === "checking"}
            onClick={() => {
              heading.current?.focus({ preventScroll: true });
              void runHardwareCheck();
            }}
          >
            {t(probe.kind === "checking" ? "checking.hardware" : "check.hardware")}
          </button>
        </p>
      ) : null}
      {canCheck && probe.kind === "failed" ? <p role="status">{t("could.not.read.hardware.information.try.again")}</p> : null}
    </section>
  );
}

export function RequirementsList({ build }: { build: LauncherBuild }) {
  const t = useTranslate();
  const sync = syncOf(build);
  const items = requirementItems(build, t);
  if (items.length === 0 && !sync?.hardwareReview) return null;
  const flags = readHardwareReview(build.hardwareStatus, sync?.hardwareReview);
  const verified = (build.requirements as { verifiedVersion?: string }).verifiedVersion;
  const source = sync?.ruleSource && sync.ruleSource !== "editor" ? `${t("docs.automatic")} · ${sync.ruleSource}` : t("docs.verified");
  return (
    <section className="detail-section">
      <h4>
        {items.length > 0 ? source : t("docs.automatic")}
        {verified ? ` · ${verified}` : ""}
      </h4>
      {flags.partial ? <p className="muted">{t(flags.other ? "hardware.otherPending" : "docs.hardwareReview")}</p> : null}
      <ul className="requirements">
        {items.map((item) => (
          <li key={item}>{item}</li>
        ))}
      </ul>
    </section>
  );
}

// A titled list of a tester's findings; nothing when there are none.
export function Findings({ title, items }: { title: string; items: string[] }) {
  if (items.length === 0) return null;
  return (
    <div className="report-findings">
      <h5>{title}</h5>
      <ul>
        {items.map((item, i) => (
          <li key={i}>{item}</li>
        ))}
      </ul>
    </div>
  );
}

export function RepositoryLink({ repository, path, label }: { repository: string; path: string; label: string }) {
  const open = useOpenExternal();
  if (!isRepositoryUrl(repository)) return null;
  return (
    <button type="button" className="quiet-button" onClick={() => void open(`${repository}${path}`, "could.not.open.the.project.link")}>
      <Icon icon={ExternalLink} />
      {label}
    </button>
  );
}

export function ProjectDocs({ project, inDirectory = false, verified = false }: { project: LibraryProject | undefined; inDirectory?: boolean; verified?: boolean }) {
  const t = useTranslate();
  const builds = useLauncherStore((s) => s.bootstrap.builds);
  if (!project) return null;
  const unavailable = builds.some((b) => b.projectId === project.id && ((b.hardwareStatus?.reasons ?? []) as string[]).includes("repository_unavailable"));
  const usable = !unavailable && project.repository !== "" && project.state !== "unavailable";
  const stateLine =
    unavailable && inDirectory
      ? "availability.repository_unavailable"
      : project.state === "unavailable"
        ? "docs.unavailable"
        : project.state === "external"
          ? "docs.external"
          : project.state === "retry"
            ? "docs.retry"
            : undefined;
  const headings: Record<string, string> = { hardware: "docs.hardware", issues: "docs.issues", setup: "docs.setup" };
  return (
    <section className="detail-section project-docs">
      <div className="split-heading">
        <h4>
          <Icon icon={BookOpen} /> {t("docs.title")}
        </h4>
        {project.checked ? <span className="muted">{t("docs.updated", { date: project.checked })}</span> : null}
      </div>
      {stateLine ? <p className="muted">{t(stateLine)}</p> : null}
      {usable ? (
        <div className="docs-links">
          <RepositoryLink repository={project.repository} path="" label={t("project.repository")} />
          {project.version ? <RepositoryLink repository={project.repository} path="/releases" label={`${t("docs.release")} · ${project.version}`} /> : null}
        </div>
      ) : null}
      {inDirectory && !verified ? <p className="muted">{t("docs.missing")}</p> : null}
      {project.notes.map((note, i) => (
        <div key={`${note.kind}-${i}`} className="docs-note">
          <h5>{t(headings[note.kind] ?? "docs.hardware")}</h5>
          <p className="muted small">
            {note.source === "editor" ? (
              t("docs.editor")
            ) : note.retained || !usable ? (
              `${note.source} · ${t("docs.retained")}`
            ) : note.source === "Release" || note.source === "Wiki" ? (
              <RepositoryLink repository={project.repository} path={note.source === "Release" ? "/releases" : "/wiki"} label={note.source} />
            ) : (
              note.source
            )}
            {` · ${note.date}`}
          </p>
          <p dir="auto">{note.text}</p>
        </div>
      ))}
    </section>
  );
}

export function LabResults({ build, lab }: { build: LabBuild; lab: ProjectLibrary["lab"] }) {
  const t = useTranslate();
  if (build.modes.length === 0) return null;
  return (
    <section className="detail-section project-modes">
      <h4>{t("docs.reference")}</h4>
      <p className="muted small">Kelvstone VI Lab · {lab.updated.slice(0, 10)}</p>
      {build.modes.map((mode, i) => (
        <div key={i} className="mode-result">
          <span>{t(mode.rt === "off" ? "docs.rtOff" : "docs.rtOn")}</span>
          <strong>{mode.fps === null ? t("docs.short") : `${mode.fps} FPS`}</strong>
          {mode.fpsRange ? <span className="muted">{`${mode.fpsRange.join("–")} FPS`}</span> : null}
          <span className="muted">
            {mode.withEvidence === null ? t("docs.sampleNoEvidence", { count: mode.reports }) : t("docs.sample", { count: mode.reports, evidence: mode.withEvidence })}
          </span>
        </div>
      ))}
      <details className="managed-requirements">
        <summary>{t("docs.basis")}</summary>
        {lab.reference ? <p>{lab.reference}</p> : null}
        <p>{t("docs.method")}</p>
      </details>
    </section>
  );
}

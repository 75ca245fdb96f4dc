import { Check, ChevronRight } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { isProjectLibrary } from "../../catalog/guards";
import { checkRequirements, requirementsUsable } from "../../domain/requirements";
import { repositoryProblemKey } from "../../i18n/errors";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore, type BuildsTab } from "../../store/launcherStore";
import { selectedBuild } from "../../store/selectors";
import { rovingIndex, rovingKeyDown } from "../common/roving";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";
import { BuildDetails } from "./BuildDetails";
import type { ProjectLibrary } from "./DetailSections";
import { LocalTab, ProjectsTab, ReferenceTab } from "./LibraryTabs";
import { assessmentLabel, matchesSearch, syncResultText } from "./texts";

type Filter = "all" | "compatible" | "pending" | "rtx";
const filters: { id: Filter; key: string }[] = [
  { id: "all", key: "all" },
  { id: "compatible", key: "meets.known.requirements" },
  { id: "pending", key: "compatibility.unconfirmed" },
  { id: "rtx", key: "requires.nvidia.rtx" },
];
const tabKeys: Record<BuildsTab, string> = { compare: "build.list", projects: "docs.tab", local: "this.pc", reference: "hardware.reference" };

export function BuildsDialog({ inspect, onClose }: { inspect?: string; onClose: () => void }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const library = isProjectLibrary(state.bootstrap.projectLibrary) ? (state.bootstrap.projectLibrary as ProjectLibrary) : undefined;
  const tabs: BuildsTab[] = library ? ["compare", "projects", "local", "reference"] : ["compare", "local", "reference"];
  const [tab, setTab] = useState<BuildsTab>(() => state.buildsTab);
  const [filter, setFilter] = useState<Filter>("all");
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<string | null>(inspect ?? state.selectedBuildId);
  const searchField = useRef<HTMLInputElement>(null);
  const focusSearch = useRef(false);
  const tabButtons = useRef(new Map<BuildsTab, HTMLButtonElement>());
  const list = useRef<HTMLUListElement>(null);
  const shownTab = tabs.includes(tab) ? tab : "compare";

  useEffect(() => {
    if (tab === "projects" && !library) setTab("compare");
  }, [tab, library]);

  useLayoutEffect(() => {
    if (focusSearch.current && searchField.current) {
      focusSearch.current = false;
      searchField.current.focus();
    }
  });

  const assessments = useMemo(
    () => new Map(state.bootstrap.builds.map((b) => [b.buildId, checkRequirements(state.hardware, b, state.preferredDrive, t)])),
    [state.bootstrap.builds, state.hardware, state.preferredDrive, t],
  );
  const listed = state.bootstrap.builds.filter((build) => {
    if (!matchesSearch(build, search, state.locale)) return false;
    if (filter === "rtx") return requirementsUsable(build) && (build.requirements as { nvidiaRtx?: boolean }).nvidiaRtx === true;
    if (filter === "compatible" || filter === "pending") return assessments.get(build.buildId)?.status === filter;
    return true;
  });
  const shown = listed.find((b) => b.buildId === chosen) ?? listed[0];
  const current = shown && shown.buildId === state.selectedBuildId ? (selectedBuild(state) ?? shown) : shown;
  const revoked = current && state.bootstrap.clientPolicy.revokedBuildIds.includes(current.buildId) ? { ...current, packageAvailability: "withdrawn" as const } : current;

  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[aria-pressed="true"]')?.scrollIntoView({ block: "nearest" });
  }, [shownTab, shown?.buildId]);

  // A tab chosen from the keyboard (or by showing a build from a dossier) takes the focus once it is drawn.
  const focusTab = useRef<BuildsTab | null>(null);
  useLayoutEffect(() => {
    if (!focusTab.current) return;
    tabButtons.current.get(focusTab.current)?.focus();
    focusTab.current = null;
  });
  const activate = (next: BuildsTab) => {
    focusTab.current = next;
    setTab(next);
  };

  const sourceName =
    state.bootstrapSync?.result.kind === "stale"
      ? "observatory.cache"
      : state.dataSource === "live"
        ? "observatory.rankings"
        : state.dataSource === "cache"
          ? "last.synced.rankings"
          : "bundled.rankings";
  const sourceDate = library?.lab.updated.slice(0, 10) || state.seedDate;
  const result = state.bootstrapSync?.result;
  const note = state.loadingBootstrap
    ? t("refreshing.rankings")
    : result && state.dataSource !== "live" && result.kind !== "stale"
      ? syncResultText(result, t)
      : null;

  const showBuild = (buildId: string) => {
    setSearch("");
    setFilter("all");
    setChosen(buildId);
    activate("compare");
  };

  let empty: React.ReactNode = null;
  if (!shown) {
    const hasBuilds = state.bootstrap.builds.length > 0;
    const heading =
      filter === "compatible" && search.trim() === "" && state.bridge.native && !state.hardware
        ? "fit.notChecked"
        : filter === "compatible" && search.trim() === "" && state.hardware
          ? "fit.noConfirmed"
          : hasBuilds
            ? "no.matching.builds"
            : "no.builds.recorded.yet";
    empty = (
      <div className="empty-state">
        <h3>{t(heading)}</h3>
        {heading === "fit.notChecked" ? (
          <button type="button" className="primary-button" disabled={state.hardwareProbe.kind === "checking"} onClick={() => void state.runHardwareCheck()}>
            {t(state.hardwareProbe.kind === "checking" ? "checking.hardware" : "run.hardware.check")}
          </button>
        ) : null}
        {hasBuilds ? (
          <button
            type="button"
            className="secondary-button"
            onClick={() => {
              setSearch("");
              setFilter("all");
              searchField.current?.focus();
            }}
          >
            {t("clear.filters")}
          </button>
        ) : null}
      </div>
    );
  }

  return (
    <DialogFrame
      id="builds-dialog"
      title={t("build.library.and.compatibility")}
      className="wide-modal builds-modal"
      onClose={onClose}
      onKeyDown={(event) => {
        if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
          event.preventDefault();
          if (shownTab === "compare" && searchField.current) searchField.current.focus();
          else if (shownTab === "projects") document.querySelector<HTMLInputElement>("#builds-panel input[type=search]")?.focus();
          else {
            focusSearch.current = true;
            setTab("compare");
          }
        }
      }}
    >
      <div className="builds-tabs" role="tablist" aria-label={t("build.workspace")}>
        {tabs.map((id, index) => (
          <button
            key={id}
            ref={(el) => {
              if (el) tabButtons.current.set(id, el);
              else tabButtons.current.delete(id);
            }}
            id={`builds-tab-${id}`}
            type="button"
            role="tab"
            aria-selected={id === shownTab}
            aria-controls="builds-panel"
            tabIndex={id === shownTab ? 0 : -1}
            data-dialog-focus={id === shownTab ? "" : undefined}
            onClick={() => setTab(id)}
            onKeyDown={(event) => {
              const last = tabs.length - 1;
              const next =
                event.key === "ArrowRight" ? (index + 1) % tabs.length : event.key === "ArrowLeft" ? (index - 1 + tabs.length) % tabs.length : event.key === "Home" ? 0 : event.key === "End" ? last : -1;
              if (next < 0) return;
              event.preventDefault();
              activate(tabs[next]);
            }}
          >
            {t(tabKeys[id])}
          </button>
        ))}
      </div>
      <div
        id="builds-panel"
        key={shownTab}
        role="tabpanel"
        aria-labelledby={`builds-tab-${shownTab}`}
        className={shownTab === "compare" || shownTab === "projects" ? "build-compare-panel" : undefined}
      >
        {shownTab === "compare" ? (
          <>
            <div className="build-sync">
              <p className="build-source" role="status">
                <strong>{t(sourceName)}</strong> <span className="muted">{sourceDate}</span>
                {note ? <span className="muted"> · {note}</span> : null}
              </p>
              {!state.simulateOffline ? (
                <button type="button" className="quiet-button" aria-disabled={state.loadingBootstrap || undefined} onClick={() => !state.loadingBootstrap && void state.refreshBootstrap()}>
                  {t("refresh.rankings")}
                </button>
              ) : null}
            </div>
            <div className="build-tools">
              <input
                ref={searchField}
                type="search"
                className="search-field"
                aria-label={t("search.builds")}
                placeholder={t("search.by.build.name")}
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
              <div className="filter-buttons" role="group" aria-label={t("filter.builds")} onKeyDown={rovingKeyDown("button", "horizontal")}>
                {filters.map((f) => (
                  <button key={f.id} type="button" aria-pressed={filter === f.id} tabIndex={rovingIndex(filter === f.id)} onClick={() => setFilter(f.id)}>
                    {t(f.key)}
                  </button>
                ))}
              </div>
            </div>
            {shown && revoked ? (
              <div className="build-workspace">
                <ul ref={list} className="build-list" aria-label={t("build.list")} onKeyDown={rovingKeyDown("li > button")}>
                  {listed.map((build) => {
                    const assessment = assessments.get(build.buildId)!;
                    const selected = build.buildId === state.selectedBuildId;
                    const hasResults = assessment.checks.length > 0 || assessment.gpu !== null;
                    const label = hasResults
                      ? t(assessmentLabel(assessment, !!state.hardware))
                      : t(repositoryProblemKey(build) ?? "requirements.unpublished");
                    return (
                      <li key={build.buildId}>
                        <button
                          type="button"
                          aria-pressed={build.buildId === shown.buildId}
                          tabIndex={rovingIndex(build.buildId === shown.buildId)}
                          onClick={() => setChosen(build.buildId)}
                        >
                          <span className="build-row-text">
                            <strong dir="auto">{build.name}</strong>
                            <small>
                              {selected ? <span className="visually-hidden">{t("current.build")} </span> : null}
                              {build.kind === "leaderboard" && build.rank > 0 ? t("build.rank", { rank: build.rank }) : t("project.archive")}
                              {" · "}
                              {label}
                            </small>
                          </span>
                          <Icon icon={selected ? Check : ChevronRight} />
                        </button>
                      </li>
                    );
                  })}
                </ul>
                <BuildDetails
                  key={revoked.buildId}
                  build={revoked}
                  assessment={assessments.get(revoked.buildId)!}
                  library={library}
                  onUse={
                    revoked.buildId !== state.selectedBuildId
                      ? () => {
                          state.selectBuild(revoked.buildId);
                          onClose();
                        }
                      : undefined
                  }
                />
              </div>
            ) : (
              empty
            )}
          </>
        ) : shownTab === "projects" && library ? (
          <ProjectsTab library={library} initialProject={shown?.projectId} onShowBuild={showBuild} />
        ) : shownTab === "local" ? (
          <LocalTab onFit={onClose} />
        ) : (
          <ReferenceTab />
        )}
      </div>
    </DialogFrame>
  );
}

import { useEffect, useRef, useState } from "react";
import { requirementsUsable } from "../../domain/requirements";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { FollowButton, SavePcButton } from "../account/AccountViews";
import { rovingIndex, rovingKeyDown } from "../common/roving";
import { SegmentedField, SwitchButton } from "../common/controls";
import { groupAdapters, sizeText } from "../common/format";
import { Findings, LabResults, ProjectDocs, RequirementsList, type ProjectLibrary } from "./DetailSections";
import { packageWatchKey, syncOf } from "./texts";

export function ProjectsTab({ library, initialProject, onShowBuild }: { library: ProjectLibrary; initialProject?: string; onShowBuild: (buildId: string) => void }) {
  const t = useTranslate();
  const builds = useLauncherStore((s) => s.bootstrap.builds);
  const locale = useLauncherStore((s) => s.locale);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState(initialProject);
  const list = useRef<HTMLUListElement>(null);
  const needle = search.trim().toLocaleLowerCase(locale);
  const listed = library.projects.filter((p) => [p.title, p.id, p.repository, ...p.buildIds].join(" ").toLocaleLowerCase(locale).includes(needle));
  const shown = listed.find((p) => p.id === chosen) ?? listed[0];
  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[aria-pressed="true"]')?.scrollIntoView({ block: "nearest" });
  }, [shown?.id]);
  const projectBuilds = shown ? builds.filter((b) => b.projectId !== "" && b.projectId === shown.id) : [];
  const many = projectBuilds.length > 1;
  const single = projectBuilds.length === 1 && requirementsUsable(projectBuilds[0]) && (!!(projectBuilds[0].requirements as { os?: string }).os || !!projectBuilds[0].hardwareStatus?.environment) ? projectBuilds[0] : undefined;
  const labBuilds = shown ? library.lab.builds.filter((b) => shown.buildIds.includes(b.id) && b.modes.length > 0) : [];
  return (
    <>
      <div className="build-tools">
        <input type="search" className="search-field" aria-label={t("docs.search")} placeholder={t("docs.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <p className="muted" role="status">
          {t("docs.count", { count: listed.length })}
        </p>
      </div>
      {shown ? (
        <div className="build-workspace">
          <ul ref={list} className="build-list" aria-label={t("docs.tab")} onKeyDown={rovingKeyDown("li > button")}>
            {listed.map((p) => (
              <li key={p.id}>
                <button type="button" aria-pressed={p.id === shown.id} tabIndex={rovingIndex(p.id === shown.id)} onClick={() => setChosen(p.id)}>
                  <span className="build-row-text">
                    <strong dir="auto">{p.title}</strong>
                    <small>{p.repository.split("/")[3] || t("docs.external")}</small>
                  </span>
                </button>
              </li>
            ))}
          </ul>
          <article className="build-details project-directory" tabIndex={-1} aria-label={shown.title}>
            <header className="build-details-header">
              <h3 dir="auto">{shown.title}</h3>
              <div className="detail-actions">
                <FollowButton projectId={shown.id} />
                {projectBuilds.map((b) => (
                  <button key={b.buildId} type="button" className="quiet-button" onClick={() => onShowBuild(b.buildId)}>
                    {t("docs.browse")}
                    {many ? ` · ${b.name}` : ""}
                  </button>
                ))}
              </div>
            </header>
            {shown.description ? <p dir="auto">{shown.description}</p> : null}
            {labBuilds.map((b) => (
              <div key={b.id}>
                {labBuilds.length > 1 ? <h4>{b.name}</h4> : null}
                <LabResults build={b} lab={library.lab} />
              </div>
            ))}
            {projectBuilds.map((b) => {
              const sync = syncOf(b);
              if (!sync || !(sync.packageVersion || sync.checking || sync.packageWatch || sync.packageReview)) return null;
              return (
                <section key={b.buildId} className="detail-section">
                  <h4>
                    {t("docs.install")}
                    {many ? ` · ${b.name}` : ""}
                  </h4>
                  <p>
                    {sync.checking
                      ? t("docs.checking")
                      : sync.packageWatch
                        ? t(packageWatchKey(sync.packageWatch))
                        : sync.packageReview
                          ? t("docs.packageReview")
                          : `${sync.packageVersion} · ${t("docs.checked")}`}
                  </p>
                </section>
              );
            })}
            {single ? <RequirementsList build={single} /> : null}
            <ProjectDocs project={shown} inDirectory verified={!!single} />
            {shown.setup || shown.works.length > 0 || shown.blocks.length > 0 ? (
              <section className="detail-section">
                <h4>
                  {t("docs.record")} {shown.testedOn}
                </h4>
                {shown.setup ? <p dir="auto">{shown.setup}</p> : null}
                <Findings title={t("observations")} items={shown.works} />
                <Findings title={t("known.limitations")} items={shown.blocks} />
              </section>
            ) : null}
          </article>
        </div>
      ) : (
        <div className="empty-state">
          <h3>{t("docs.empty")}</h3>
          <button type="button" className="secondary-button" onClick={() => setSearch("")}>
            {t("clear.filters")}
          </button>
        </div>
      )}
    </>
  );
}

/** The system line of the hardware check: the platform ids the core reports, in words. */
export function systemName(os: string, t: (key: string) => string): string {
  return os === "linux-x64" ? t("hardware.os.linux64") : os;
}

export function LocalTab({ onFit }: { onFit: () => void }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const hardware = state.hardware;
  const managed = "managed" in state.bridge && !!state.bridge.managed;
  const number = new Intl.NumberFormat(state.locale, { maximumFractionDigits: 1 });
  const missing = hardware ? t("unavailable") : "—";
  const word = (flag: boolean | undefined) => (flag === undefined ? missing : t(flag ? "supported" : "hardware.notSupported"));
  const groups = groupAdapters(hardware?.gpus ?? [], "hardware");
  const drives = hardware?.drives ?? [];
  return (
    <article className="workspace-panel">
      <div className="split-heading">
        <h3>{t("hardware.check")}</h3>
        <div className="detail-actions">
          {hardware && state.hardwareProbe.kind === "completed" ? <SavePcButton hardware={hardware} /> : null}
          {managed && hardware ? (
            <button
              type="button"
              className="primary-button"
              onClick={() => {
                onFit();
                state.openModal("fit");
              }}
            >
              {t("fit.results")}
            </button>
          ) : null}
          {state.bridge.native ? (
            <button type="button" className="secondary-button" disabled={state.hardwareProbe.kind === "checking"} onClick={() => void state.runHardwareCheck()}>
              {t(state.hardwareProbe.kind === "checking" ? "checking" : "run.hardware.check")}
            </button>
          ) : null}
        </div>
      </div>
      {state.hardwareProbe.kind === "idle" && state.bridge.native ? <p className="muted">{t("run.the.hardware.check.to.read.your")}</p> : null}
      {!state.bridge.native ? <p className="muted">{t("hardware.detection.is.available.in.the.desktop")}</p> : null}
      <dl className="hardware-list">
        {(
          [
            ["operating.system", hardware?.os ? systemName(hardware.os, t) : missing],
            ["processor", hardware?.cpuName ?? missing],
            ["x86-64-v3", word(hardware?.x86_64V3)],
            ["AVX2", word(hardware?.avx2)],
            ["ram", hardware?.ramGb !== undefined ? `${number.format(hardware.ramGb)} GB` : missing],
          ] as const
        ).map(([key, value]) => (
          <div key={key}>
            <dt>{key === "x86-64-v3" || key === "AVX2" ? key : t(key)}</dt>
            <dd dir="auto">{value}</dd>
          </div>
        ))}
      </dl>
      <h4>{t("physical.gpus")}</h4>
      {groups.length === 0 ? (
        <p className="muted">{hardware ? t("no.gpu.information.available") : "—"}</p>
      ) : (
        <ul className="gpu-groups">
          {groups.map((g) => (
            <li key={g.index}>
              <strong dir="auto">
                {g.adapter.name}
                {g.count > 1 ? ` × ${g.count}` : ""}
              </strong>
              <span className="muted">
                {g.adapter.vramGb ? ` · ${sizeText(g.adapter.vramGb)}` : ""}
                {g.adapter.shaderModel ? ` · Shader Model ${g.adapter.shaderModel}` : ""}
              </span>
              <ul className="hardware-checks">
                <li>
                  <span>{t("hardware.barriers")}</span>
                  <span>{word(g.adapter.enhancedBarriers)}</span>
                </li>
                <li>
                  <span>{t("hardware.bindingLevel")}</span>
                  <span>{g.adapter.resourceBindingTier ?? missing}</span>
                </li>
                <li>
                  <span>{t("hardware.wave32")}</span>
                  <span>{word(g.adapter.wave32)}</span>
                </li>
              </ul>
            </li>
          ))}
        </ul>
      )}
      {(hardware?.gpus ?? []).some((g) => !g.shaderModel) ? <p className="muted">{t("gpu.models.were.detected.shader.model.support")}</p> : null}
      <h4>{t("target.drive")}</h4>
      <SegmentedField<string | null>
        label={t("preferred.drive")}
        value={state.preferredDrive}
        onChange={(value) => state.setPreference("preferredDrive", value)}
        options={[
          { value: null, label: t("system.drive") },
          ...drives
            .filter((d) => d.id)
            .map((d) => ({
              value: d.id as string,
              label: d.freeGb !== undefined ? t("hardware.driveFreeSpace", { drive: d.label ?? d.id ?? "", capacity: number.format(d.freeGb) }) : (d.label ?? d.id ?? ""),
            })),
        ]}
      />
    </article>
  );
}

const fixedTiers = [
  ["1080p-low", "1080p.low"],
  ["1080p-high", "1080p.high"],
  ["1440p-low", "1440p.low"],
  ["1440p-high", "1440p.high"],
  ["2160p-low", "2160p.low"],
  ["2160p-high", "2160p.high"],
] as const;

interface Target {
  id: string;
  label: string;
  ramGb: number;
  vramGb: number;
  cpuScore: number;
  gpuScore: number;
}

export function ReferenceTab() {
  const t = useTranslate();
  const reference = useLauncherStore((s) => s.bootstrap.hardwareReference);
  const locale = useLauncherStore((s) => s.locale);
  const [scores, setScores] = useState(false);
  const targets = (reference.targets ?? []) as Target[];
  const fixedIds = new Set<string>(fixedTiers.map(([id]) => id));
  const rows: { id: string; label: string; target?: Target }[] = [
    ...fixedTiers.map(([id, key]) => {
      const target = targets.find((x) => x.id === id);
      // The fixed tiers are named in the interface's language, whatever the catalog calls them.
      return { id, label: t(key), target };
    }),
    ...targets.filter((x) => !fixedIds.has(x.id)).map((x) => ({ id: x.id, label: x.label, target: x })),
  ];
  return (
    <article className="workspace-panel">
      <div className="split-heading">
        <h3>{t("hardware.tiers")}</h3>
        <SwitchButton label={t("show.reference.scores")} checked={scores} onChange={setScores} />
      </div>
      <p className="muted">
        {reference.syncedAt ? t("hardware.snapshotSynced", { date: reference.syncedAt.slice(0, 10) }) : t("sync.date.unavailable")}
        {locale.startsWith("zh") ? "。" : ". "}
        {t("blank.tiers.are.awaiting.data")}
      </p>
      <div className="table-scroll" role="region" aria-label={t("hardware.tier.reference.table")} tabIndex={0}>
        <table>
          <thead>
            <tr>
              <th scope="col">{t("tier")}</th>
              <th scope="col">{t("ram")}</th>
              <th scope="col">{t("vram")}</th>
              {scores ? (
                <>
                  <th scope="col">{t("cpu.score")}</th>
                  <th scope="col">{t("gpu.score")}</th>
                </>
              ) : null}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.id} data-tier={row.id}>
                <th scope="row">{row.label}</th>
                <td>{row.target ? `${row.target.ramGb} GB` : "—"}</td>
                <td>{row.target ? `${row.target.vramGb} GB` : "—"}</td>
                {scores ? (
                  <>
                    <td>{row.target ? row.target.cpuScore : "—"}</td>
                    <td>{row.target ? row.target.gpuScore : "—"}</td>
                  </>
                ) : null}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </article>
  );
}

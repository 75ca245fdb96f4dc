// The launcher settings: general choices, downloads and folders, diagnostics, and the launcher's own updates.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { SystemInfo } from "../../bridge/browserBridge";
import { launcherVersion } from "../../config";
import { translateIfKnown, useTranslate, type Translate } from "../../i18n/translate";
import { useLauncherStore, type LauncherState } from "../../store/launcherStore";
import { DialogFrame } from "../common/DialogFrame";
import { SegmentedField, SwitchButton } from "../common/controls";
import { DownloadsPanel } from "./DownloadsPanel";
import "./settings.css";

const tabs = [
  ["general", "general"],
  ["downloads", "downloads.and.folders"],
  ["diagnostics", "diagnostics.and.maintenance"],
  ["about", "version.and.about"],
] as const;
type TabId = (typeof tabs)[number][0];

export function renderSettingsDialog(_entry: unknown, close: () => void, options: { reducedMotion?: boolean } = {}) {
  return <SettingsDialog onClose={close} reducedMotion={options.reducedMotion ?? false} />;
}

export function SettingsDialog({ onClose, reducedMotion }: { onClose: () => void; reducedMotion: boolean }) {
  const t = useTranslate();
  const [tab, setTab] = useState<TabId>("general");
  const refs = useRef<Record<string, HTMLButtonElement | null>>({});
  const move = (event: KeyboardEvent<HTMLButtonElement>) => {
    const index = tabs.findIndex(([id]) => id === tab);
    const next =
      event.key === "ArrowDown" ? (index + 1) % tabs.length : event.key === "ArrowUp" ? (index + tabs.length - 1) % tabs.length : event.key === "Home" ? 0 : event.key === "End" ? tabs.length - 1 : -1;
    if (next < 0) return;
    event.preventDefault();
    setTab(tabs[next][0]);
    refs.current[tabs[next][0]]?.focus();
  };
  return (
    <DialogFrame id="settings-dialog" title={t("launcher.settings")} className="settings-modal" onClose={onClose}>
      <div className="settings-layout">
        <div role="tablist" aria-orientation="vertical" aria-label={t("settings.categories")} className="settings-tabs">
          {tabs.map(([id, label]) => (
            <button
              key={id}
              ref={(node) => void (refs.current[id] = node)}
              type="button"
              role="tab"
              id={`settings-tab-${id}`}
              aria-controls={`settings-panel-${id}`}
              aria-selected={tab === id}
              tabIndex={tab === id ? 0 : -1}
              data-dialog-focus={tab === id ? "" : undefined}
              onKeyDown={move}
              onClick={() => setTab(id)}
            >
              {t(label)}
            </button>
          ))}
        </div>
        {tabs.map(([id]) => (
          <div key={id} role="tabpanel" id={`settings-panel-${id}`} aria-labelledby={`settings-tab-${id}`} tabIndex={0} hidden={tab !== id} className="settings-panel">
            {id === "general" ? <GeneralPanel reducedMotion={reducedMotion} /> : null}
            {id === "downloads" ? <DownloadsPanel visible={tab === "downloads"} /> : null}
            {id === "diagnostics" && tab === "diagnostics" ? <DiagnosticsPanel /> : null}
            {id === "about" ? <AboutPanel onClose={onClose} /> : null}
          </div>
        ))}
      </div>
    </DialogFrame>
  );
}

function GeneralPanel({ reducedMotion }: { reducedMotion: boolean }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const bridge = state.bridge;
  const telemetry = "telemetry" in bridge ? bridge.telemetry : undefined;
  const [consent, setConsent] = useState(() => telemetry?.getConsent() ?? "pending");
  const [usageFailed, setUsageFailed] = useState(false);
  useEffect(() => telemetry?.subscribe(() => setConsent(telemetry.getConsent())), [telemetry]);
  return (
    <div className="settings-general">
      <SegmentedField<LauncherState["language"]>
        label={t("settings.displayLanguage")}
        value={state.language}
        onChange={(v) => state.setPreference("language", v)}
        options={[
          { value: "system", label: t("settings.followSystem") },
          { value: "zh-Hans", label: "简体中文", lang: "zh-Hans" },
          { value: "en", label: "English", lang: "en" },
        ]}
      />
      <SegmentedField<LauncherState["windowPreset"]>
        label={t("window.size")}
        value={state.windowPreset}
        onChange={(v) => state.setPreference("windowPreset", v)}
        options={[
          { value: "fill", label: t("fill.workspace") },
          { value: "1280", label: "1280 × 720" },
          { value: "1440", label: "1440 × 810" },
        ]}
      />
      <SegmentedField<LauncherState["closePref"]>
        label={t("on.close")}
        value={state.closePref}
        onChange={(v) => state.setPreference("closePref", v)}
        options={[
          { value: "ask", label: t("ask.every.time") },
          { value: "tray", label: t("minimize.to.tray") },
          { value: "exit", label: t("exit.launcher") },
        ]}
      />
      {telemetry ? (
        <div className="settings-row">
          <SwitchButton
            label={t("usage.title")}
            checked={consent === "on"}
            onChange={(on) => {
              const ok = telemetry.setEnabled(on);
              setUsageFailed(!ok);
              setConsent(telemetry.getConsent());
            }}
          />
          <p className="muted">{t("usage.description")}</p>
          {usageFailed ? <p role="alert" className="form-error">{t("usage.save.failed")}</p> : null}
        </div>
      ) : null}
      <fieldset className="settings-row wallpaper-choice">
        <legend>{t("home.wallpaper.effects")}</legend>
        {(
          [
            ["dynamic", true, "animated.wallpaper", "the.background.car.and.foreground.move.with"],
            ["static", false, "static.wallpaper", "the.background.stays.still.character.profiles.remain"],
          ] as const
        ).map(([value, flag, label, text]) => (
          <label key={value}>
            <input type="radio" name="wallpaper-effect" value={value} checked={state.parallaxEnabled === flag} onChange={() => state.setPreference("parallaxEnabled", flag)} />
            <span>
              <strong>{t(label)}</strong>
              <span className="muted">{t(text)}</span>
            </span>
          </label>
        ))}
      </fieldset>
      {reducedMotion && state.parallaxEnabled ? (
        <div className="settings-row">
          <p role="status">{t(state.wallpaperMotionOverride ? "wallpaper.motion.plays.on.the.launcher.home" : "reduced.motion.is.enabled.in.your.system")}</p>
          <button type="button" className="secondary-button" onClick={() => state.setPreference("wallpaperMotionOverride", !state.wallpaperMotionOverride)}>
            {t(state.wallpaperMotionOverride ? "follow.system.again" : "play.motion.in.launcher.only")}
          </button>
        </div>
      ) : null}
    </div>
  );
}

const syncKeys: Record<string, string> = {
  synced: "sync.complete",
  revalidated: "verified.snapshot.unchanged",
  stale: "the.observatory.returned.a.cached.snapshot",
  "simulated-offline": "skipped.in.simulated.offline.mode",
  timeout: "connection.timed.out",
  "network-unavailable": "could.not.connect.to.the.service",
  "invalid-response": "could.not.read.the.service.response",
  "sync-failed": "sync.failed",
};

// The same text as the build library's sync line.
function syncText(state: LauncherState, t: Translate): string {
  if (state.loadingBootstrap) return t("syncing");
  const result = state.bootstrapSync?.result;
  if (!result) return t("not.synced.yet");
  if (result.kind === "http-error") {
    const status = (result as { status?: number }).status;
    return status === 404 ? t("build.endpoint.unavailable.404") : t("sync.httpError", { status: String(status) });
  }
  return t(syncKeys[result.kind] ?? "sync.failed");
}

function DiagnosticsPanel() {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const [info, setInfo] = useState<SystemInfo | null | undefined>(undefined);
  const details = useRef<HTMLDetailsElement>(null);
  useEffect(() => {
    let live = true;
    state.bridge.getSystemInfo().then(
      (reply) => live && setInfo(reply ?? null),
      () => live && setInfo(null),
    );
    return () => void (live = false);
  }, [state.bridge]);
  const probe = state.hardwareProbe;
  const finished = state.bootstrapSync?.finishedAt;
  const rows: [string, string][] = [
    [t("launcher"), `v${launcherVersion} · ${t(state.bridge.native ? "desktop.client" : "browser.preview")}`],
    [t("operating.system"), info ? `${info.platform} ${info.version}` : info === undefined ? t("reading") : t("unknown")],
    ...(info?.arch ? [[t("launcher.architecture"), info.arch] as [string, string]] : []),
    [t("data.source"), t(state.dataSource === "live" ? "online" : state.dataSource === "cache" ? "local.cache" : "bundled.snapshot")],
    [t("snapshot.date"), state.seedDate || t("unpublished")],
    [t("build.data.sync"), syncText(state, t)],
    ...(finished && !state.loadingBootstrap
      ? [
          [
            t("last.checked"),
            new Date(finished).toLocaleString(state.locale === "en" ? "en-US" : "zh-CN", {
              year: "numeric",
              month: "2-digit",
              day: "2-digit",
              hour: "2-digit",
              minute: "2-digit",
              second: "2-digit",
              timeZoneName: "short",
            }),
          ] as [string, string],
        ]
      : []),
    [
      t("hardware.self.check"),
      probe.kind === "failed"
        ? t("hardware.checkFailed", { code: probe.code })
        : t({ idle: "not.checked.yet", checking: "checking", completed: "check.complete", unsupported: "unavailable.in.browser.preview" }[probe.kind]),
    ],
    [t("data.version"), t("diagnostics.dataVersion", { version: state.bootstrap.schemaVersion, count: state.bootstrap.builds.length })],
  ];
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(rows.map(([label, value]) => `${label}  ${value}`).join("\n"));
      state.notify("redacted.diagnostics.copied");
    } catch {
      if (details.current) details.current.open = true;
      state.notify("clipboard.unavailable.select.the.diagnostics.to.copy");
    }
  };
  return (
    <div className="settings-diagnostics">
      <details ref={details}>
        <summary>{t("redacted.diagnostics.preview")}</summary>
        <dl className="selectable-text diagnostics-list">
          {rows.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </details>
      <button type="button" className="secondary-button" disabled={info === undefined} onClick={() => void copy()}>
        {t("copy.redacted.diagnostics")}
      </button>
      {state.previewEnabled ? (
        <details>
          <summary>{t("developer.preview")}</summary>
          <SwitchButton label={t("simulate.offline.mode")} checked={state.simulateOffline} onChange={(on) => state.setSimulateOffline(on)} />
          <p className="muted">{t("applies.to.this.session.only.skips.build")}</p>
        </details>
      ) : null}
    </div>
  );
}

const statusKeys: Record<string, string> = {
  checking: "checking.for.updates.2",
  current: "you.re.up.to.date",
  offline: "updates.are.unavailable.offline",
  unavailable: "this.installation.has.no.update.channel.configured",
  downloading: "downloading.update",
  verifying: "verifying.update.signature",
  installing: "installing.update.the.launcher.will.reopen",
};

function AboutPanel({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const status = useLauncherStore((s) => s.updateStatus);
  const bridge = useLauncherStore((s) => s.bridge);
  const check = useLauncherStore((s) => s.checkSelfUpdate);
  const install = useLauncherStore((s) => s.installSelfUpdate);
  const working = ["checking", "downloading", "verifying", "installing"].includes(status.kind);
  const line =
    status.kind === "available"
      ? t("update.available", { version: status.version })
      : status.kind === "error"
        ? translateIfKnown(t, status.message)
        : Object.hasOwn(statusKeys, status.kind)
          ? t(statusKeys[status.kind])
          : "";
  return (
    <div className="settings-about">
      <h3>Quillmere · v{launcherVersion}</h3>
      <p className="muted">{t("this.app.tracks.community.builds.and.provides")}</p>
      <button type="button" className="secondary-button" disabled={working} onClick={() => void check()}>
        {t("check.for.updates")}
      </button>
      {line ? (
        <p role="status" className="update-status" data-status={status.kind}>
          {line}
        </p>
      ) : null}
      {status.kind === "available" && status.notes ? <p className="selectable-text update-notes">{status.notes}</p> : null}
      {status.kind === "downloading" ? (
        <progress
          aria-label={t("update.download.progress")}
          max={status.totalBytes ?? undefined}
          value={status.totalBytes ? status.receivedBytes : undefined}
        />
      ) : null}
      {status.kind === "available" ? (
        <>
          {status.installError ? <p role="alert" className="form-error">{translateIfKnown(t, status.installError)}</p> : null}
          {"installSelfUpdate" in bridge ? (
            <div className="button-row">
              <button type="button" className="primary-button" onClick={() => void install()}>
                {t("update.and.restart")}
              </button>
              <button type="button" className="quiet-button" onClick={onClose}>
                {t("later")}
              </button>
            </div>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

// The downloads tab: the default install location with its free space, the speed limit, and the scan for
// installation leftovers with its clean-up bound to the scan the player saw.
import { Info } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ManagedGroup } from "../../bridge/nativeBridge";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { isTransferActive } from "../../store/transferQueue";
import { DialogFrame } from "../common/DialogFrame";
import { Icon, SegmentedField } from "../common/controls";
import { freeGb, residueSize, speedCapFromInput, speedCapShown } from "./settingsLogic";

export function DownloadsPanel({ visible }: { visible: boolean }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const { bridge, installPath, speedCapMbps, locale } = state;
  const managed = "managed" in bridge ? (bridge.managed as ManagedGroup | undefined) : undefined;
  const [free, setFree] = useState<{ path: string; bytes: number | null } | null>(null);
  const [action, setAction] = useState<"" | "choose" | "create">("");
  const inFlight = useRef(false);
  const [custom, setCustom] = useState(speedCapMbps > 0);
  const [input, setInput] = useState(speedCapMbps > 0 ? String(speedCapShown(speedCapMbps)) : "");
  const [invalid, setInvalid] = useState(false);
  const [note, setNote] = useState(false);
  const [residue, setResidue] = useState(false);
  const chooseButton = useRef<HTMLButtonElement>(null);
  const noteButton = useRef<HTMLButtonElement>(null);
  const noteHovered = useRef(false);
  const pointerType = useRef("");

  // A press anywhere else in the dialog closes the note.
  useEffect(() => {
    if (!note) return;
    const close = (event: PointerEvent) => {
      const target = event.target as Node;
      if (noteButton.current?.contains(target) || document.getElementById("download-setting-note")?.contains(target)) return;
      setNote(false);
    };
    document.addEventListener("pointerdown", close, true);
    return () => document.removeEventListener("pointerdown", close, true);
  }, [note]);

  useEffect(() => {
    if (!visible || !bridge.native || !installPath) return;
    let live = true;
    bridge.getInstallDirectoryFreeBytes(installPath).then(
      (bytes) => live && setFree({ path: installPath, bytes: typeof bytes === "number" ? bytes : null }),
      () => live && setFree({ path: installPath, bytes: null }),
    );
    return () => void (live = false);
  }, [visible, installPath, bridge]);

  const saveLocation = (path: string, key?: string) => {
    const ok = state.setPreference("installPath", path);
    state.notify(ok ? (key ?? (path ? "install.location.saved" : "preferred.install.location.cleared")) : "could.not.save.the.install.location.it");
  };
  const folderAction = async (kind: "choose" | "create") => {
    if (inFlight.current) return;
    inFlight.current = true;
    setAction(kind);
    try {
      if (kind === "choose") {
        const path = await bridge.pickInstallDirectory(installPath, t("download.installPicker"));
        if (path) saveLocation(path);
      } else {
        const made = await bridge.createInstallDirectory(installPath, t("download.newFolderPicker"));
        if (made) saveLocation(made.path, made.iconApplied ? "install.folder.created.and.saved" : "install.folder.created.and.saved.the.icon");
      }
    } catch (code) {
      state.notify(
        kind === "choose"
          ? "could.not.open.the.folder.picker.try"
          : code === "already-exists"
            ? "a.quillmere.folder.already.exists"
            : code === "permission-denied"
              ? "this.location.is.not.writable.choose.another"
              : "could.not.create.the.install.folder.try",
      );
    } finally {
      inFlight.current = false;
      setAction("");
    }
  };
  const applyLimit = () => {
    const value = speedCapFromInput(input);
    if (value === undefined) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    const ok = state.setPreference("speedCapMbps", value);
    state.notify(ok ? "download.limit.saved" : "could.not.save.the.download.limit.it");
  };

  const freeLine = !installPath || !bridge.native ? null : !free || free.path !== installPath ? t("checking.free.space") : free.bytes === null ? t("free.space.unavailable") : t("download.freeSpace", { capacity: freeGb(free.bytes, locale) });

  return (
    <div className="settings-downloads">
      <div className="settings-row" role="group" aria-labelledby="download-location-title">
        <div className="settings-row-head">
          <h3 id="download-location-title">{t("default.install.location")}</h3>
          <button
            ref={noteButton}
            type="button"
            className="icon-button"
            aria-label={t("about.downloads.and.folders")}
            aria-expanded={note}
            aria-describedby={note ? "download-setting-note" : undefined}
            onPointerEnter={(e) => e.pointerType === "mouse" && setNote(true)}
            onPointerLeave={(e) => e.pointerType === "mouse" && !noteHovered.current && setNote(false)}
            onPointerDown={(e) => void (pointerType.current = e.pointerType)}
            onFocus={() => setNote(true)}
            onBlur={() => setNote(false)}
            onClick={() => {
              // A mouse opens the note by hovering; a click from the keyboard or a touch toggles it.
              if (pointerType.current !== "mouse") setNote((open) => !open);
              pointerType.current = "";
            }}
            onKeyDown={(e) => {
              if (e.key !== "Escape" || !note) return;
              e.preventDefault();
              e.stopPropagation();
              setNote(false);
            }}
          >
            <Icon icon={Info} />
          </button>
          {note ? (
            <div
              id="download-setting-note"
              role="tooltip"
              className="setting-note"
              onPointerEnter={() => void (noteHovered.current = true)}
              onPointerLeave={() => {
                noteHovered.current = false;
                if (document.activeElement !== noteButton.current) setNote(false);
              }}
            >
              <p>{t(managed ? "install.locationHelp" : "build.installation.is.unavailable.in.this.version")}</p>
              {bridge.native ? <p>{t("creating.an.install.folder.adds.a.tamsel")}</p> : null}
              <p>{t(state.previewEnabled ? "the.speed.limit.applies.to.the.local" : "settings.are.saved.on.this.device")}</p>
            </div>
          ) : null}
        </div>
        <p className="selectable-text">{installPath || t(managed ? "install.defaultFolder" : "choose.on.first.install")}</p>
        {freeLine ? <p className="muted">{freeLine}</p> : null}
        {bridge.native ? (
          <div className="button-row">
            <button ref={chooseButton} type="button" className="secondary-button" aria-disabled={action !== "" || undefined} onClick={() => void folderAction("choose")}>
              {t(action === "choose" ? "selecting" : "choose.folder")}
            </button>
            <button type="button" className="secondary-button" aria-disabled={action !== "" || undefined} onClick={() => void folderAction("create")}>
              {t(action === "create" ? "creating" : "create.install.folder")}
            </button>
            {installPath ? (
              <button
                type="button"
                className="quiet-button"
                disabled={action !== ""}
                onClick={() => {
                  chooseButton.current?.focus();
                  saveLocation("");
                }}
              >
                {t("clear.location")}
              </button>
            ) : null}
          </div>
        ) : (
          <p className="muted">{t("use.the.desktop.launcher.to.select.a")}</p>
        )}
      </div>
      <div className="settings-row">
        <SegmentedField
          label={t("download.speed.limit")}
          value={custom ? "custom" : "unlimited"}
          options={[
            { value: "unlimited", label: t("unlimited") },
            { value: "custom", label: t("custom") },
          ]}
          onChange={(value) => {
            if (value === "unlimited") {
              setCustom(false);
              setInvalid(false);
              if (speedCapMbps > 0) state.notify(state.setPreference("speedCapMbps", 0) ? "download.limit.removed" : "could.not.save.the.download.limit.it");
            } else setCustom(true);
          }}
        />
        {custom ? (
          <>
            <form
              className="speed-form"
              onSubmit={(event) => {
                event.preventDefault();
                applyLimit();
              }}
            >
              <label>
                <span className="visually-hidden">{t("maximum.download.speed.mb.s")}</span>
                <input type="number" min={0} step="any" inputMode="decimal" placeholder={t("e.g.5")} value={input} onChange={(e) => setInput(e.target.value)} />
              </label>
              <span>MB/s</span>
              <button type="submit" className="secondary-button">
                {t("apply.limit")}
              </button>
            </form>
            {invalid ? <p role="alert" className="form-error">{t("enter.a.download.speed.greater.than.0")}</p> : null}
            <p className="muted">{speedCapMbps > 0 ? t("download.currentLimit", { speed: speedCapShown(speedCapMbps) }) : t("download.currentUnlimited")}</p>
          </>
        ) : null}
      </div>
      {managed?.installResidue ? (
        <div className="settings-row">
          <h3>{t("installation.leftovers")}</h3>
          <button type="button" className="secondary-button" onClick={() => setResidue(true)}>
            {t("scan.for.installation.leftovers")}
          </button>
          {residue ? <ResidueDialog managed={managed} onClose={() => setResidue(false)} /> : null}
        </div>
      ) : null}
    </div>
  );
}

interface ResidueReport {
  locations: { path: string; items: number; bytes: number }[];
  revision: string;
  skipped: number;
  removed: number;
  failed: number;
}

function ResidueDialog({ managed, onClose }: { managed: ManagedGroup; onClose: () => void }) {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const [previous, setPrevious] = useState<string | null>(null);
  const [report, setReport] = useState<ResidueReport | null>(null);
  const [mode, setMode] = useState<"" | "scan" | "clean" | "pick">("");
  const [error, setError] = useState("");
  const downloads = state.transferJobs.some((job) => job.managed && job.managed.operation !== "manual" && (isTransferActive(job) || job.phase === "paused" || job.cleanupState === "cleaning"));
  const downloadsRef = useRef(downloads);
  downloadsRef.current = downloads;

  const run = async (root: string | null, revision: string | null) => {
    if (downloadsRef.current) return;
    setMode(revision ? "clean" : "scan");
    setError("");
    try {
      setReport((await managed.installResidue(state.installPath || null, root, revision)) as ResidueReport);
    } catch (code) {
      setReport(null);
      setError(code === "residue-changed" ? "files.changed.after.the.scan.scan.again" : code === "busy" ? "the.launcher.is.downloading.installing.or.running" : "could.not.scan.or.clean.installation.leftovers");
    } finally {
      setMode("");
    }
  };
  useEffect(() => void run(null, null), []); // eslint-disable-line react-hooks/exhaustive-deps

  const pick = async () => {
    setMode("pick");
    try {
      const path = await state.bridge.pickInstallDirectory(previous ?? state.installPath, t("choose.previous.install.location"));
      setMode("");
      if (path) {
        setPrevious(path);
        await run(path, null);
      }
    } catch {
      setMode("");
      setError("could.not.open.the.folder.picker.try.2");
    }
  };
  const working = mode !== "";
  const items = report?.locations.reduce((n, l) => n + l.items, 0) ?? 0;
  const bytes = report?.locations.reduce((n, l) => n + l.bytes, 0) ?? 0;
  const message = error
    ? t(error)
    : working || !report
      ? ""
      : report.failed > 0
        ? t("residue.partialCleanup", { removed: report.removed, failed: report.failed })
        : report.removed > 0
          ? t("residue.cleaned", { count: report.removed })
          : "";
  return (
    <DialogFrame
      id="install-residue-dialog"
      title={t("clean.installation.leftovers")}
      descriptionId="install-residue-description"
      dismissible={mode !== "clean" && mode !== "pick"}
      showNotice={false}
      portal
      onClose={onClose}
      footer={
        <>
          <button type="button" className="quiet-button" disabled={working || downloads} onClick={() => void run(previous, null)}>
            {t("scan.again")}
          </button>
          <button type="button" className="quiet-button" disabled={working || downloads} onClick={() => void pick()}>
            {t("choose.previous.install.location")}
          </button>
          <button type="button" className="secondary-button" disabled={mode === "clean" || mode === "pick"} onClick={onClose}>
            {t("close")}
          </button>
          {report && report.locations.length > 0 ? (
            <button type="button" className="primary-button" disabled={working || downloads} onClick={() => void run(previous, report.revision)}>
              {t(mode === "clean" ? "cleaning" : "confirm.cleanup")}
            </button>
          ) : null}
        </>
      }
    >
      <p id="install-residue-description" className="muted">
        {t("scan.for.temporary.files.left.behind.by")}
      </p>
      {downloads ? <p role="alert">{t("finish.or.cancel.all.downloads.before.scanning")}</p> : null}
      {mode === "scan" ? <p role="status">{t("scanning.install.locations")}</p> : null}
      {previous ? (
        <p>
          {t("previous.install.location")} <code>{previous}</code>
        </p>
      ) : null}
      {message ? <p role={error ? "alert" : "status"} className={error ? "form-error" : ""}>{message}</p> : null}
      {report && report.locations.length > 0 ? (
        <>
          <p>{t("residue.locationsFound", { count: items, size: residueSize(bytes, state.locale) })}</p>
          <ul className="residue-locations">
            {report.locations.map((l) => (
              <li key={l.path}>
                <code className="selectable-text">{l.path}</code> {t("residue.locationTotal", { count: l.items, size: residueSize(l.bytes, state.locale) })}
              </li>
            ))}
          </ul>
          <p className="muted">{t("unfinished.downloads.will.need.to.be.downloaded")}</p>
        </>
      ) : report && !message && !working ? (
        <p>{t(report.skipped > 0 ? "no.leftovers.were.found.in.accessible.locations" : "no.installation.leftovers.found")}</p>
      ) : null}
      {report && report.skipped > 0 ? <p className="muted">{t("some.locations.or.files.could.not.be")}</p> : null}
    </DialogFrame>
  );
}

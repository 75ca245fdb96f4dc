import { ExternalLink, FolderOpen } from "lucide-react";
import { translateIfKnown, useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { transferPercent, type TransferJob } from "../../store/transferQueue";
import { Icon } from "../common/controls";
import { mibText } from "../common/format";
import { communityLinks } from "../common/links";
import { useOpenExternal } from "../common/useOpen";

type Family = "plain" | "managed" | "manual";

const phaseKeys: Record<string, Record<Family, string>> = {
  queued: { plain: "queued", managed: "queued", manual: "queued" },
  preparing: { plain: "preparing.download", managed: "preparing.installation", manual: "preparing.download" },
  downloading: { plain: "receiving.parts", managed: "downloading.package", manual: "downloading.package" },
  resuming: { plain: "resuming", managed: "resuming.package.download", manual: "resuming.package.download" },
  verifying: { plain: "verifying.parts", managed: "verifying.and.installing", manual: "manual.verifying" },
  paused: { plain: "paused", managed: "paused", manual: "paused" },
  cancelled: { plain: "cancelled", managed: "cancelled", manual: "cancelled" },
  completed: { plain: "complete", managed: "complete", manual: "manual.done" },
  failed: { plain: "task.failed", managed: "task.failed", manual: "task.failed" },
};

/** The message key of a job's phase, a pending pause or cancel first. */
export function phaseKey(job: Pick<TransferJob, "phase" | "pendingAction" | "managed">): string {
  if (job.pendingAction === "pause") return "pausing";
  if (job.pendingAction === "cancel") return "cancelling";
  const family: Family = !job.managed ? "plain" : job.managed.operation === "manual" ? "manual" : "managed";
  return phaseKeys[job.phase]?.[family] ?? job.phase;
}

/** Megabits per second as megabytes per second, at most four significant digits. */
export function speedText(mbps: number): string {
  return `${Number((mbps / 8).toPrecision(4))} MB/s`;
}

export function TransferJobProgress({ job }: { job: TransferJob }) {
  const t = useTranslate();
  const percent = transferPercent(job);
  return (
    <div className="transfer-progress" data-phase={job.phase}>
      <p className="transfer-line">
        <span>
          {job.preview ? `${t("local.preview")} ` : ""}
          {t(phaseKey(job))}
        </span>
        <strong>{percent}%</strong>
      </p>
      <progress value={percent} max={100} aria-label={t(job.managed ? "package.download.progress" : "download.parts")} />
      <p className="muted transfer-bytes">
        {mibText(job.receivedBytes)} / {mibText(job.totalBytes)} MiB
        {typeof job.speedMbps === "number" ? ` · ${speedText(job.speedMbps)}` : ""}
      </p>
      {job.error ? (
        <p className="transfer-error" role="status">
          {translateIfKnown(t, job.error)}
        </p>
      ) : null}
    </div>
  );
}

const controllable = new Set(["preparing", "downloading", "resuming"]);

export function TransferJobControls({ job }: { job: TransferJob }) {
  const t = useTranslate();
  const canInterrupt = useLauncherStore((s) => "managed" in s.bridge && !!s.bridge.managed);
  const offline = useLauncherStore((s) => s.simulateOffline);
  const manageDownload = useLauncherStore((s) => s.manageDownload);
  if (!job.managed) return null;
  const isControllable = canInterrupt && controllable.has(job.phase);
  if (!isControllable && job.phase !== "queued" && job.phase !== "paused") return null;
  const busy = !!job.pendingAction || (isControllable && !job.controlsReady);
  const paused = job.phase === "paused";
  return (
    <div className="build-source-actions">
      {isControllable || paused ? (
        <button
          type="button"
          className="secondary-button"
          disabled={busy || (paused && offline)}
          onClick={() => void manageDownload(job.jobId, paused ? "resume" : "pause")}
        >
          {t(paused ? "resume" : "pause")}
        </button>
      ) : null}
      <button type="button" className="quiet-button" disabled={busy} onClick={() => void manageDownload(job.jobId, "cancel")}>
        {t("cancel.download")}
      </button>
    </div>
  );
}

export function TransferJobHelp({ job, primary = false }: { job: TransferJob; primary?: boolean }) {
  const t = useTranslate();
  const open = useOpenExternal();
  const bridge = useLauncherStore((s) => s.bridge);
  const notify = useLauncherStore((s) => s.notify);
  if (job.phase === "failed" && job.downloadHelp) {
    return (
      <div className="download-help">
        <p>{t("download.help")}</p>
        <div className="download-help-links">
          <button type="button" className="quiet-button" onClick={() => void open(communityLinks.discord, "download.communityError")}>
            <Icon icon={ExternalLink} />
            {t("download.discord")}
          </button>
          <button type="button" className="quiet-button" onClick={() => void open(communityLinks.qq, "download.communityError")}>
            <Icon icon={ExternalLink} />
            {t("download.qq")}
          </button>
        </div>
      </div>
    );
  }
  if (job.phase === "completed" && job.savedPath) {
    const managed = "managed" in bridge ? bridge.managed : undefined;
    const openFolder = managed && "openManualFolder" in managed ? (managed.openManualFolder as () => Promise<unknown>) : undefined;
    return (
      <div className="download-help">
        <p role="status">
          <span className="selectable-text">{t("manual.saved", { path: job.savedPath })}</span>
        </p>
        {openFolder ? (
          <button
            type="button"
            className={primary ? "primary-button" : "quiet-button"}
            onClick={() => void openFolder().catch(() => notify("manual.openError"))}
          >
            <Icon icon={FolderOpen} />
            {t("manual.open")}
          </button>
        ) : null}
      </div>
    );
  }
  return null;
}

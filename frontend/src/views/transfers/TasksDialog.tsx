import { DownloadCloud } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { translateIfKnown, useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import type { TransferJob } from "../../store/transferQueue";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";
import { TransferJobControls, TransferJobHelp, TransferJobProgress } from "./TransferJob";

export function TasksDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const jobs = useLauncherStore((s) => s.transferJobs);
  const [cleaning, setCleaning] = useState<string | null>(null);
  const [justCleaned, setJustCleaned] = useState<string | null>(null);
  const cleanedLine = useRef<HTMLParagraphElement>(null);
  const promptJob = jobs.find((job) => job.jobId === cleaning);

  useEffect(() => {
    if (cleaning || !justCleaned) return;
    cleanedLine.current?.focus({ preventScroll: true });
    setJustCleaned(null);
  }, [cleaning, justCleaned]);

  return (
    <DialogFrame id="tasks-dialog" title={t("download.queue")} onClose={onClose}>
      {jobs.length === 0 ? (
        <div className="empty-state">
          <Icon icon={DownloadCloud} size={28} />
          <h3>{t("no.downloads.right.now")}</h3>
        </div>
      ) : (
        <ul className="workspace-panel download-queue">
          {jobs.map((job) => (
            <li key={job.jobId} data-job={job.jobId}>
              {job.managed ? <h3 dir="auto">{job.managed.name}</h3> : null}
              <TransferJobProgress job={job} />
              <TransferJobControls job={job} />
              <TransferJobHelp job={job} />
              {job.cleanupState === "available" || job.cleanupState === "cleaning" ? (
                <button
                  type="button"
                  className="quiet-button"
                  aria-haspopup="dialog"
                  disabled={job.cleanupState === "cleaning"}
                  onClick={() => setCleaning(job.jobId)}
                >
                  {t("clean.up.temporary.files")}
                </button>
              ) : null}
              {job.cleanupState === "cleaned" ? (
                <p className="cleanup-done" role="status" tabIndex={-1} ref={justCleaned === job.jobId ? cleanedLine : undefined}>
                  {t("temporary.files.removed.you.can.download.and")}
                </p>
              ) : null}
            </li>
          ))}
        </ul>
      )}
      {promptJob ? (
        <CleanupPrompt
          job={promptJob}
          onClose={() => setCleaning(null)}
          onCleaned={() => {
            setJustCleaned(promptJob.jobId);
            setCleaning(null);
          }}
        />
      ) : null}
    </DialogFrame>
  );
}

function CleanupPrompt({ job, onClose, onCleaned }: { job: TransferJob; onClose: () => void; onCleaned: () => void }) {
  const t = useTranslate();
  const cleanFailedDownload = useLauncherStore((s) => s.cleanFailedDownload);
  const busy = job.cleanupState === "cleaning";
  return (
    <DialogFrame
      id="download-cleanup-dialog"
      title={t("clean.up.temporary.files")}
      className="uninstall-modal"
      descriptionId="download-cleanup-description"
      dismissible={!busy}
      showNotice={false}
      onClose={onClose}
    >
      <div className="uninstall-description" id="download-cleanup-description">
        <p>{t("residue.cleanupConfirmation", { name: job.managed?.name ?? "" })}</p>
        <p>{t("installed.versions.game.files.and.saves.will")}</p>
        {job.cleanupError ? <p role="alert">{translateIfKnown(t, job.cleanupError)}</p> : null}
      </div>
      <div className="dialog-actions">
        <button type="button" className="secondary-button" data-dialog-focus disabled={busy} onClick={onClose}>
          {t("cancel")}
        </button>
        <button
          type="button"
          className="primary-button"
          disabled={busy}
          onClick={async () => {
            if (await cleanFailedDownload(job.jobId)) onCleaned();
          }}
        >
          {t(busy ? "cleaning" : "confirm.cleanup")}
        </button>
      </div>
    </DialogFrame>
  );
}

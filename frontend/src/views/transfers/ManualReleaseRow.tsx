import { Download } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { messageKeyForError } from "../../i18n/errors";
import { useTranslate } from "../../i18n/translate";
import type { ManualRelease } from "../../store/launcherStore";
import { useLauncherStore } from "../../store/launcherStore";
import { isTransferActive } from "../../store/transferQueue";
import { Icon } from "../common/controls";
import { mibText } from "../common/format";
import { TransferJobControls, TransferJobHelp, TransferJobProgress } from "./TransferJob";

/** The hint under a release file, by its name. */
export function manualHintKey(name: string): string {
  const lower = name.toLowerCase();
  if (lower.includes("linux") || lower.endsWith(".flatpak")) return "manual.linux";
  if (lower.endsWith(".zip")) return "manual.zip";
  return "manual.setup";
}

/** The files of a release offered for download into the Downloads folder, with that download's progress. */
export function ManualReleaseRow({ release, secondary = false }: { release: ManualRelease; secondary?: boolean }) {
  const t = useTranslate();
  const jobs = useLauncherStore((s) => s.transferJobs);
  const speedCapMbps = useLauncherStore((s) => s.speedCapMbps);
  const downloadFile = useLauncherStore((s) => s.downloadFile);
  const notify = useLauncherStore((s) => s.notify);
  const buildJob = jobs.find((job) => job.managed?.buildId === release.buildId);
  const manualJob = buildJob?.managed?.operation === "manual" ? buildJob : undefined;
  const locked = !!buildJob && (isTransferActive(buildJob) || buildJob.phase === "paused" || buildJob.cleanupState === "cleaning");
  const jobFile = manualJob?.managed?.name;
  const [chosen, setChosen] = useState<string | undefined>(jobFile);
  const wanted = locked ? jobFile : chosen;
  const shown = release.files.find((file) => file.name === wanted) ?? release.files[0];
  const matching =
    manualJob && shown && manualJob.managed?.name === shown.name && manualJob.managed?.fileDigest === shown.digest && manualJob.managed?.tag === release.tag
      ? manualJob
      : undefined;
  const focusWanted = useRef(false);
  const feedback = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const block = feedback.current;
    if (!block || !block.closest("dialog[open]")) return;
    if (!focusWanted.current && document.activeElement && document.activeElement !== document.body) return;
    block.focus({ preventScroll: true });
    block.scrollIntoView({ block: "nearest" });
    focusWanted.current = false;
  }, [matching?.jobId, matching?.phase]);

  if (!shown) return null;
  const download = async () => {
    focusWanted.current = true;
    try {
      await downloadFile({ buildId: release.buildId, projectId: release.projectId, tag: release.tag, name: shown.name, digest: shown.digest, bytes: shown.bytes, speedCapMbps });
    } catch (error) {
      const code = typeof error === "string" ? error : "";
      if (code === "busy" || code === "changed") notify(messageKeyForError(code) ?? "the.package.download.failed.try.again");
      else if (!jobs.some((job) => job.managed?.buildId === release.buildId)) notify("the.package.download.failed.try.again");
    }
  };
  const many = release.files.length > 1;
  return (
    <section className="manual-download" aria-label={t("manual.label")}>
      <h3>
        {t("manual.label")} · {release.tag}
        {release.preview ? ` · ${t("manual.preview")}` : ""}
      </h3>
      <div className="manual-files" role="group" aria-label={t("manual.files")}>
        {release.files.map((file) => (
          <label key={file.name} data-selected={file === shown ? "true" : undefined}>
            {many ? (
              <input type="radio" name="release-file" checked={file === shown} disabled={locked} onChange={() => setChosen(file.name)} />
            ) : null}
            <bdi>{file.name}</bdi>
            <span className="muted">{mibText(file.bytes)} MiB</span>
          </label>
        ))}
      </div>
      <p className="muted">{t(manualHintKey(shown.name))}</p>
      {matching ? (
        <div className="manual-feedback" tabIndex={-1} ref={feedback}>
          <TransferJobProgress job={matching} />
          <TransferJobControls job={matching} />
          <TransferJobHelp job={matching} primary={!secondary} />
        </div>
      ) : null}
      {!locked ? (
        <button
          type="button"
          className={matching?.savedPath ? "quiet-button" : secondary ? "secondary-button" : "primary-button"}
          onClick={() => void download()}
        >
          <Icon icon={Download} />
          {t(matching?.savedPath ? "manual.again" : matching?.phase === "failed" ? "manual.retry" : "manual.download")}
        </button>
      ) : null}
    </section>
  );
}

import { LogOut, PanelBottomClose } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { isTransferActive } from "../../store/transferQueue";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";

export function CloseDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const exiting = useLauncherStore((s) => s.exiting);
  const jobs = useLauncherStore((s) => s.transferJobs);
  const closeWindow = useLauncherStore((s) => s.closeWindow);
  const setPreference = useLauncherStore((s) => s.setPreference);
  const [remember, setRemember] = useState(false);
  const [working, setWorking] = useState(false);
  const running = jobs.filter((job) => job.managed && !job.preview && isTransferActive(job) && job.phase !== "queued");
  const wasExiting = useRef(exiting);

  useEffect(() => {
    if (exiting && !wasExiting.current) document.getElementById("close-dialog-title")?.focus({ preventScroll: true });
    wasExiting.current = exiting;
  }, [exiting]);

  const choose = async (mode: "tray" | "exit") => {
    setWorking(true);
    if (remember) setPreference("closePref", mode);
    await closeWindow(mode);
    setWorking(false);
  };

  return (
    <DialogFrame id="close-dialog" title={t("close.launcher")} dismissible={!exiting} onClose={onClose}>
      {exiting ? (
        <p role="status">
          {t(
            running.some((job) => job.phase === "verifying")
              ? "finishing.verification.and.installation.before.exiting"
              : running.length > 0
                ? "pausing.downloads.before.exiting"
                : "exiting",
          )}
        </p>
      ) : (
        <>
          <p>{t(running.length > 0 ? "exiting.pauses.downloads.and.saves.progress.minimizing" : "you.can.minimize.to.the.tray.or")}</p>
          <label className="check-field">
            <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
            <span>{t("remember.my.choice")}</span>
          </label>
          <div className="dialog-actions">
            <button type="button" className="secondary-button" data-dialog-focus onClick={onClose}>
              {t("cancel")}
            </button>
            <button type="button" className="secondary-button" disabled={working} onClick={() => void choose("exit")}>
              <Icon icon={LogOut} />
              {t("exit")}
            </button>
            <button type="button" className="primary-button" disabled={working} onClick={() => void choose("tray")}>
              <Icon icon={PanelBottomClose} />
              {t("minimize.to.tray")}
            </button>
          </div>
        </>
      )}
    </DialogFrame>
  );
}

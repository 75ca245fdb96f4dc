import { ExternalLink } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { messageKeyForError } from "../../i18n/errors";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";

/** Marking the installed build's program for the high-performance GPU in the system's graphics settings. */
export function GraphicsDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const bridge = useLauncherStore((s) => s.bridge);
  const buildId = useLauncherStore((s) => s.selectedBuildId);
  const entry = useLauncherStore((s) => (s.selectedBuildId ? s.localBuilds.get(s.selectedBuildId) : undefined));
  const operations = "managed" in bridge ? bridge.managed?.graphicsSettings : undefined;
  const current = entry?.snapshot?.current;
  const key =
    buildId && current && !entry?.snapshot?.cleanupPending
      ? JSON.stringify([buildId, entry?.snapshot?.installRoot ?? null, current.releaseId ?? null, current.assetId ?? null, current.digest ?? null])
      : "";
  const [path, setPath] = useState<{ key: string; path?: string; error?: string } | null>(null);
  const [outcome, setOutcome] = useState<{ key: string; text: string } | null>(null);
  const [copying, setCopying] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  useEffect(() => {
    if (!key || !operations || !buildId) return;
    let current = true;
    operations.executablePath(buildId).then(
      (found) => current && setPath({ key, path: found }),
      (error) => current && setPath({ key, error: messageKeyForError(error) ?? "could.not.read.the.executable.path.for" }),
    );
    return () => void (current = false);
  }, [key, operations, buildId]);

  const shownPath = path?.key === key ? path : null;
  const copy = async () => {
    if (!shownPath?.path || copying || !operations) return;
    setCopying(true);
    setOutcome(null);
    let text = t("exe.path.copied");
    try {
      await navigator.clipboard.writeText(shownPath.path);
    } catch {
      text = t("clipboard.unavailable.select.the.path.to.copy");
    }
    try {
      await operations.open();
    } catch {
      text = `${text} ${t("could.not.open.graphics.settings.go.to")}`;
    }
    if (!alive.current) return;
    setOutcome({ key, text });
    setCopying(false);
  };

  return (
    <DialogFrame
      id="graphics-dialog"
      title={t("set.high.performance.gpu")}
      className="graphics-settings-modal"
      descriptionId="graphics-description"
      dismissible={!copying}
      onClose={onClose}
    >
      <p id="graphics-description">{t("in.windows.graphics.settings.add.this.program")}</p>
      {!key ? (
        <p role="status">{t("install.the.current.build.first")}</p>
      ) : shownPath?.path ? (
        <code className="graphics-exe-path selectable-text">{shownPath.path}</code>
      ) : shownPath?.error ? (
        <p role="alert">{t(shownPath.error)}</p>
      ) : (
        <p role="status">{t("reading.the.executable.path.for.this.build")}</p>
      )}
      {outcome?.key === key ? <p role="status">{outcome.text}</p> : null}
      <div className="dialog-actions">
        <button type="button" className="primary-button" disabled={!shownPath?.path || copying} onClick={() => void copy()}>
          <Icon icon={ExternalLink} />
          {t("copy.path.and.open.windows.graphics.settings")}
        </button>
      </div>
    </DialogFrame>
  );
}

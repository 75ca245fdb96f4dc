// The saves dialog of an installed build: the live save folder, named and automatic backups, import, export and
// a restore pinned to the folder's content as listed.
import { useState } from "react";
import { invokeCommand } from "../../bridge/ipc";
import { useLauncherStore } from "../../store/launcherStore";
import { DialogFrame } from "../common/DialogFrame";

type Pair = readonly [zh: string, en: string];

interface SaveBackup {
  id: string;
  sourceBuild: string | null;
  version: string | null;
  path: string;
  time: number;
  name: string | null;
  bytes: number;
  legacy: boolean;
  compatible: boolean;
}

interface SaveListing {
  path: string | null;
  hasData: boolean;
  skipped: boolean | number;
  canLocate: boolean;
  shared: string[];
  revision: string;
  backups: SaveBackup[];
  exported: string | null;
}

type Request =
  | { kind: "list" | "locate" | "search" }
  | { kind: "backup" | "import"; name: string }
  | { kind: "export"; id: string }
  | { kind: "restore"; id: string; revision: string };

export const saveErrorTexts: Record<string, Pair> = {
  busy: ["请先停止所有运行中的构建，等待下载结束后重试。", "Stop running builds and wait for downloads to finish."],
  "unsafe-path": ["目录不匹配、含链接或含程序文件。请检查存档位置。", "The location does not match, or contains links or programs. Check the save folder."],
  "missing-entry": ["未找到可备份的进度，请先定位存档。", "No save data found. Locate your save folder first."],
  "insufficient-space": ["磁盘空间不足，请腾出空间后重试。", "Free up disk space and retry."],
  "digest-mismatch": ["存档校验失败，请检查文件或选择其他备份。", "Verification failed. Check the files or choose another backup."],
  changed: ["文件或共用构建已变化，请刷新后重新确认。", "Files or shared builds changed. Refresh and confirm again."],
};
const otherError: Pair = ["无法读写存档。请检查磁盘空间和文件权限后重试。", "Cannot read or write saves. Check disk space and folder permissions."];

export function SavesTrigger({ buildId, disabled }: { buildId: string; disabled: boolean }) {
  const locale = useLauncherStore((s) => s.locale);
  const L = (pair: Pair) => (locale.startsWith("zh") ? pair[0] : pair[1]);
  const [open, setOpen] = useState(false);
  const [listing, setListing] = useState<SaveListing | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [name, setName] = useState("");
  const [restoring, setRestoring] = useState<SaveBackup | null>(null);
  const builds = useLauncherStore((s) => s.bootstrap.builds);
  // Builds are named as the library names them; an id the catalog no longer lists stays as it is.
  const buildName = (id: string) => builds.find((b) => b.buildId === id)?.name ?? id;

  const run = async (request: Request) => {
    if (busy) return;
    setBusy(true);
    try {
      const reply = await invokeCommand<SaveListing | null>("managed_save_action", { buildId, request });
      // A cancelled folder picker changes nothing, not even the last message.
      if (reply === null || reply === undefined) return;
      setError("");
      setListing(reply);
      setRestoring(null);
      const lines: string[] = [];
      if (request.kind === "import" || request.kind === "backup") {
        setName("");
        lines.push(L(["已创建并核验备份。", "Backup created and verified."]));
      }
      if (request.kind === "search") {
        if (reply.skipped) lines.push(L(["已跳过无法读取或包含链接、程序文件的旧档位置。", "Skipped unreadable folders and folders with links or program files."]));
        else if (!reply.backups.some((b) => b.legacy)) lines.push(L(["未找到其他托管旧档。", "No previous saves found in managed folders."]));
      }
      if (request.kind === "restore") lines.push(L(["已恢复并核验进度。", "Progress restored and verified."]));
      if (reply.exported) lines.push(`${L(["已导出至 ", "Exported to "])}${reply.exported}`);
      setStatus(lines.join(" "));
    } catch (code) {
      const text = typeof code === "string" && Object.hasOwn(saveErrorTexts, code) ? saveErrorTexts[code] : otherError;
      setStatus("");
      setError(L(text));
    } finally {
      setBusy(false);
    }
  };

  const line = busy ? (
    <span role="status">{L(["正在检查存档…", "Checking saves…"])}</span>
  ) : error ? (
    <span role="alert" className="form-error">
      {error}
    </span>
  ) : (
    <span role="status">{status}</span>
  );
  const shared =
    listing && listing.shared.length > 0 ? (
      <p className="form-warning">
        {L(["恢复也会影响共用此存档的构建 ", "Restoring also affects "])}
        {listing.shared.map(buildName).join(" · ")}
      </p>
    ) : null;
  const trimmed = name.trim();
  const backupRow = (backup: SaveBackup, withPath = true) => (
    <>
      <strong>{backup.name ?? (backup.legacy ? L(["旧存档", "Previous save"]) : L(["自动备份", "Automatic backup"]))}</strong>
      <span className="muted">
        {[
          buildName(backup.sourceBuild ?? buildId),
          backup.version ?? L(["未知版本", "Unknown version"]),
          new Date(backup.time).toLocaleString(locale === "en" ? "en-US" : "zh-CN"),
          `${backup.bytes.toLocaleString(locale === "en" ? "en-US" : "zh-CN")} B`,
        ].join(" · ")}
      </span>
      {withPath ? <code className="selectable-text">{backup.path}</code> : null}
    </>
  );

  return (
    <>
      <button
        type="button"
        className="quiet-button"
        disabled={disabled}
        onClick={() => {
          setOpen(true);
          setListing(null);
          void run({ kind: "list" });
        }}
      >
        {L(["存档与备份", "Saves and backups"])}
      </button>
      {open ? (
        <DialogFrame
          id="build-saves-dialog"
          title={L(["存档与备份", "Saves and backups"])}
          className="managed-modal"
          dismissible={!busy}
          showNotice={false}
          portal
          onClose={() => {
            setOpen(false);
            setName("");
          }}
          footer={
            restoring ? undefined : (
              <>
                {line}
                <button type="button" className="quiet-button" disabled={busy} onClick={() => void run({ kind: "list" })}>
                  {L(["刷新", "Refresh"])}
                </button>
              </>
            )
          }
        >
          {listing ? (
            <div className="saves-body">
              <section>
                <h3>{L(["当前存档", "Current saves"])}</h3>
                {listing.path ? (
                  <code className="selectable-text">{listing.path}</code>
                ) : (
                  <p>{L([
                      "尚未确认目录。请选择游戏实际保存进度的文件夹，通常名为 saves、save 或 savedata。",
                      "Choose the folder the game keeps its progress in, usually named saves, save or savedata.",
                    ])}</p>
                )}
                {listing.path && !listing.hasData ? <p className="muted">{L(["这里还没有进度。", "No progress here yet."])}</p> : null}
                {shared}
                <div className="button-row">
                  {listing.canLocate ? (
                    <button type="button" className="secondary-button" disabled={busy} onClick={() => void run({ kind: "locate" })}>
                      {L(["定位存档", "Locate saves"])}
                    </button>
                  ) : null}
                  {listing.path ? (
                    <button type="button" className="secondary-button" disabled={busy} onClick={() => void run({ kind: "search" })}>
                      {L(["查找托管旧档", "Find previous saves"])}
                    </button>
                  ) : null}
                </div>
              </section>
              {listing.path ? (
                <form
                  className="saves-form"
                  onSubmit={(event) => {
                    event.preventDefault();
                    if (trimmed && listing.hasData) void run({ kind: "backup", name: trimmed });
                  }}
                >
                  <label>
                    <span>{L(["备份名称", "Backup name"])}</span>
                    <input type="text" maxLength={60} value={name} placeholder={L(["备份名称", "Backup name"])} disabled={busy} onChange={(e) => setName(e.target.value.slice(0, 60))} />
                  </label>
                  <button type="submit" className="secondary-button" disabled={busy || !trimmed || !listing.hasData}>
                    {L(["命名备份", "Back up"])}
                  </button>
                  <button type="button" className="quiet-button" disabled={busy} onClick={() => void run({ kind: "import", name: trimmed || L(["导入的旧档", "Imported save"]) })}>
                    {L(["从文件夹导入", "Import folder"])}
                  </button>
                </form>
              ) : null}
              <p className="muted">{L(["每个存档目录保留最近 5 份自动备份。命名和导入的备份单独保留。", "Each folder keeps five automatic backups. Named and imported backups stay separate."])}</p>
              {listing.backups.length === 0 ? <p className="empty-state">{L(["此构建暂无备份。", "No backups for this build."])}</p> : null}
              <ul className="saves-backups">
                {listing.backups.map((backup) => (
                  <li key={backup.id} data-legacy={String(backup.legacy)}>
                    {backupRow(backup)}
                    <div className="button-row">
                      {!backup.legacy ? (
                        <button type="button" className="quiet-button" disabled={busy} onClick={() => void run({ kind: "export", id: backup.id })}>
                          {L(["导出", "Export"])}
                        </button>
                      ) : null}
                      <button
                        type="button"
                        className="secondary-button"
                        disabled={busy || !backup.compatible}
                        onClick={() => {
                          setError("");
                          setStatus("");
                          setRestoring(backup);
                        }}
                      >
                        {L(["恢复进度", "Restore progress"])}
                      </button>
                    </div>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </DialogFrame>
      ) : null}
      {open && restoring && listing ? (
        <DialogFrame
          id="restore-saves-dialog"
          title={L(["确认恢复进度", "Confirm restore"])}
          className="uninstall-modal"
          dismissible={!busy}
          showNotice={false}
          portal
          onClose={() => {
            setRestoring(null);
            setError("");
          }}
          footer={
            <>
              {line}
              <button type="button" className="quiet-button" data-dialog-focus disabled={busy} onClick={() => { setRestoring(null); setError(""); }}>
                {L(["取消", "Cancel"])}
              </button>
              <button type="button" className="primary-button" disabled={busy} onClick={() => void run({ kind: "restore", id: restoring.id, revision: listing.revision })}>
                {L(["确认恢复", "Restore now"])}
              </button>
            </>
          }
        >
          <div className="saves-backup-row">{backupRow(restoring, false)}</div>
          <p>{L(["将先备份当前进度，再替换以下目录中的存档。程序版本保持不变。", "Current progress will be backed up before replacement. The build version stays unchanged."])}</p>
          {listing.path ? <code className="selectable-text">{listing.path}</code> : null}
          {shared}
        </DialogFrame>
      ) : null}
    </>
  );
}

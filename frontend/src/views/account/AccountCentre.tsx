import { ChevronRight, Pencil, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { accountLabel, displayAccountCode } from "../../store/accountStore";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";
import { sizeText } from "../common/format";
import { ActionPrompt, type PromptRequest } from "./AccountViews";
import { useAccountState } from "./useAccountState";

export function AccountCentre({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const account = useAccountState((s) => s);
  const builds = useLauncherStore((s) => s.bootstrap.builds);
  const openModal = useLauncherStore((s) => s.openModal);
  const [section, setSection] = useState<"projects" | "pcs">("projects");
  const [request, setRequest] = useState<PromptRequest | null>(null);
  const { player, working, syncing, syncFailed, follows, devices } = account;
  const busy = !!working;
  const openLibrary = (tab: "compare" | "local", inspect?: string) => openModal("builds", tab, inspect);
  const list = section === "projects" ? follows : devices;
  return (
    <DialogFrame
      id="account-dialog"
      title={t("account.center")}
      className="player-panel"
      showNotice={request ? false : undefined}
      onClose={onClose}
      headerActions={
        <button
          type="button"
          className="icon-button player-refresh"
          aria-label={t("account.refresh")}
          data-tip={t("account.refresh")}
          data-tip-side="end"
          disabled={busy || syncing}
          onClick={() => void account.refresh()}
        >
          <Icon icon={RefreshCw} />
        </button>
      }
    >
      {player ? (
        <>
          <p className="player-pass">
            <strong>{accountLabel(player)}</strong>
            {player.emailHint ? <span className="muted"> #{displayAccountCode(player)}</span> : null}
            <button type="button" className="quiet-button" disabled={busy} onClick={() => void account.signIn()}>
              {t("account.switch")}
            </button>
          </p>
          <div className="player-sections segmented-control" role="group" aria-label={t("account.center")}>
            <button type="button" aria-pressed={section === "projects"} onClick={() => setSection("projects")}>
              {t("account.projects")} <span className="count">{follows?.length ?? 0}</span>
            </button>
            <button type="button" aria-pressed={section === "pcs"} onClick={() => setSection("pcs")}>
              {t("account.pcs")} <span className="count">{devices?.length ?? 0}</span>
            </button>
          </div>
          {syncFailed ? (
            <p className="player-note" role="alert">
              {t("account.sync.failed")}
            </p>
          ) : null}
          <ul className="player-library" aria-busy={syncing}>
            {!list && !syncFailed ? <li className="player-empty">{t("account.loading")}</li> : null}
            {list && list.length === 0 ? <li className="player-empty">{t(section === "projects" ? "account.projects.empty" : "account.pcs.empty")}</li> : null}
            {section === "projects"
              ? follows?.map((follow) => {
                  const build = builds.find((b) => b.projectId === follow.projectId);
                  const name = build?.name ?? follow.projectId;
                  return (
                    <li key={follow.projectId} className="player-row">
                      <button type="button" className="player-project" disabled={!build} onClick={() => build && openLibrary("compare", build.buildId)}>
                        <strong dir="auto">{name}</strong>
                        {build ? <small className="muted">{build.stage}</small> : null}
                        {build ? <Icon icon={ChevronRight} /> : null}
                      </button>
                      <button
                        type="button"
                        className="quiet-button"
                        aria-label={`${t("account.unfollow")} · ${name}`}
                        disabled={busy}
                        onClick={() => void account.setFollow(follow.projectId, false)}
                      >
                        {t("account.unfollow")}
                      </button>
                    </li>
                  );
                })
              : devices?.map((device) => {
                  const name = String(device.name ?? "");
                  const parts = [
                    device.cpu,
                    device.gpu,
                    typeof device.vramGb === "number" && device.vramGb ? `${sizeText(device.vramGb)} VRAM` : undefined,
                    typeof device.ramGb === "number" && device.ramGb ? `${sizeText(device.ramGb)} RAM` : undefined,
                    device.storage,
                    device.target,
                  ].filter((p) => typeof p === "string" && p !== "");
                  return (
                    <li key={device.id} className="player-row">
                      <div>
                        <strong dir="auto">{name}</strong>
                        <small className="muted">{parts.join(" · ")}</small>
                      </div>
                      <div className="account-tools">
                        <button type="button" className="icon-button" aria-label={`${t("account.rename")} · ${name}`} disabled={busy} onClick={() => setRequest({ kind: "rename", device })}>
                          <Icon icon={Pencil} />
                        </button>
                        <button type="button" className="icon-button player-danger" aria-label={`${t("account.delete")} · ${name}`} disabled={busy} onClick={() => setRequest({ kind: "delete", device })}>
                          <Icon icon={Trash2} />
                        </button>
                      </div>
                    </li>
                  );
                })}
          </ul>
          <div className="player-bottom">
            {section === "pcs" ? (
              <button type="button" className="quiet-button" onClick={() => openLibrary("local")}>
                {t("account.detect")}
              </button>
            ) : (
              <button type="button" className="quiet-button" onClick={() => openLibrary("compare")}>
                {t("account.browse")}
              </button>
            )}
            <button type="button" className="quiet-button" disabled={busy} onClick={() => setRequest({ kind: "logout" })}>
              {t("account.logout")}
            </button>
          </div>
        </>
      ) : (
        <div className="player-guest">
          {syncFailed ? <p role="alert">{t("account.sync.failed")}</p> : null}
          <button type="button" className="secondary-button" disabled={busy} onClick={() => void (syncFailed ? account.refresh() : account.signIn())}>
            {t(syncFailed ? "account.retry" : "account.login")}
          </button>
        </div>
      )}
      {request ? <ActionPrompt request={request} onClose={() => setRequest(null)} onSignedOut={onClose} /> : null}
    </DialogFrame>
  );
}

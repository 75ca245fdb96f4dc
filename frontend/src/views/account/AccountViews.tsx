import { Check, ChevronDown, ExternalLink, Laptop, Plus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { accountLabel, deviceDraftFrom, displayAccountCode, type AccountProfile, type DeviceRecord } from "../../store/accountStore";
import type { HardwareSnapshot } from "../../domain/types";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";
import { groupAdapters, sizeText } from "../common/format";
import { accountIcon } from "../pictures";
import { useAccountState } from "./useAccountState";

export const fullLabel = (p: AccountProfile) => (p.emailHint ? `${p.emailHint} · #${displayAccountCode(p)}` : accountLabel(p));

/** The first letter or digit of the e-mail hint, upper-cased; else the account code's last two characters. */
export function accountInitial(p: AccountProfile): string {
  const first = p.emailHint.match(/[\p{L}\p{N}]/u)?.[0];
  return first ? first.toUpperCase() : displayAccountCode(p).slice(-2).toUpperCase();
}

/** A name fits when, trimmed, it is not empty and takes at most 120 bytes as UTF-8. */
export function validDeviceName(name: string): boolean {
  const trimmed = name.trim();
  return trimmed !== "" && new TextEncoder().encode(trimmed).length <= 120;
}

export function AccountEntry() {
  const t = useTranslate();
  const { enabled, player, working, syncFailed, signIn } = useAccountState((s) => s);
  const openModal = useLauncherStore((s) => s.openModal);
  if (!enabled) return null;
  const text = player ? accountLabel(player) : t(working === "restore" ? "account.loading" : syncFailed ? "account.title" : "account.login");
  return (
    <button
      type="button"
      className="player-entry"
      aria-haspopup="dialog"
      aria-disabled={working ? true : undefined}
      aria-label={player ? t("account.menu", { account: fullLabel(player) }) : text}
      onClick={() => {
        if (working) return;
        if (player || syncFailed) openModal("account");
        else void signIn();
      }}
    >
      {player ? (
        <>
          <span className="player-mark" aria-hidden="true">
            {accountInitial(player)}
          </span>
          <span className="player-entry-text">{text}</span>
          <Icon icon={ChevronDown} size={15} />
        </>
      ) : (
        <>
          <img src={accountIcon} alt="" width={24} height={24} />
          <span className="player-entry-text">{text}</span>
        </>
      )}
    </button>
  );
}

/** The wait while the system browser signs in; also where the account service starts and refreshes. */
export function SignInPrompt() {
  const t = useTranslate();
  const account = useAccountState((s) => s);
  const native = useLauncherStore((s) => s.bridge.native);
  const activeModal = useLauncherStore((s) => s.activeModal);
  const started = useRef(false);
  useEffect(() => {
    if (!native || started.current) return;
    started.current = true;
    void account.init();
  }, [native, account]);
  const { enabled, player, syncFailed, refresh } = account;
  useEffect(() => {
    if (!native || (enabled && !player && !syncFailed)) return;
    if (player && (activeModal === "builds" || activeModal === "account")) void refresh();
    const onEvent = () => {
      if (!document.hidden) void refresh();
    };
    window.addEventListener("focus", onEvent);
    window.addEventListener("online", onEvent);
    return () => {
      window.removeEventListener("focus", onEvent);
      window.removeEventListener("online", onEvent);
    };
  }, [native, enabled, player, syncFailed, activeModal, refresh]);
  if (account.working !== "login" && account.working !== "switch") return null;
  const switching = account.working === "switch";
  return (
    <DialogFrame
      id="player-login"
      title={t(switching ? "account.switch" : "account.wait")}
      className="player-prompt player-authorize"
      showNotice={false}
      onClose={() => void account.cancelLogin()}
    >
      <div className="player-pending">
        <Icon icon={ExternalLink} size={24} />
        <p role="status">{t("account.browser")}</p>
        <span className="player-sweep" aria-hidden="true" />
      </div>
      {switching && player ? <p className="muted">{t("account.keep", { account: accountLabel(player) })}</p> : null}
      <div className="dialog-actions">
        <button type="button" className="secondary-button" onClick={() => void account.cancelLogin()}>
          {t("account.cancel")}
        </button>
      </div>
    </DialogFrame>
  );
}

export function FollowButton({ projectId }: { projectId: string | undefined }) {
  const t = useTranslate();
  const { enabled, follows, player, working, syncFailed, setFollow, refresh } = useAccountState((s) => s);
  if (!enabled || !projectId) return null;
  if (syncFailed && !follows) {
    return (
      <button type="button" className="quiet-button" onClick={() => void refresh()}>
        {t("account.retry")}
      </button>
    );
  }
  const followed = !!follows?.some((f) => f.projectId === projectId);
  return (
    <button
      type="button"
      className="quiet-button player-follow"
      aria-pressed={followed}
      aria-label={t(followed ? "account.unfollow" : "account.follow")}
      disabled={!!working || (!!player && !follows)}
      onClick={() => void setFollow(projectId, !followed)}
    >
      <Icon icon={followed ? Check : Plus} />
      {t(followed ? "account.followed" : "account.follow")}
    </button>
  );
}

export type PromptRequest =
  | { kind: "save"; hardware: HardwareSnapshot }
  | { kind: "rename" | "delete"; device: DeviceRecord }
  | { kind: "logout" };

export function SavePcButton({ hardware }: { hardware: HardwareSnapshot | null }) {
  const t = useTranslate();
  const { enabled, working, player, signIn } = useAccountState((s) => s);
  const [request, setRequest] = useState<PromptRequest | null>(null);
  if (!enabled || !hardware) return null;
  if (!hardware.cpuName && !hardware.ramGb && !hardware.gpus?.some((g) => g.name)) return null;
  return (
    <>
      <button
        type="button"
        className="secondary-button"
        aria-haspopup="dialog"
        disabled={!!working}
        onClick={async () => {
          const profile = player ?? (await signIn());
          if (profile) setRequest({ kind: "save", hardware });
        }}
      >
        <Icon icon={Laptop} />
        {t("account.save")}
      </button>
      {request && player ? <ActionPrompt request={request} onClose={() => setRequest(null)} /> : null}
    </>
  );
}

export function PcSpecs({ draft, choosing }: { draft: { cpu?: string; gpu?: string; vramGb?: number; ramGb?: number }; choosing: boolean }) {
  const t = useTranslate();
  const rows: [string, string | undefined][] = [
    ["processor", draft.cpu],
    ...(choosing ? [] : ([["account.gpu", draft.gpu], ["account.vram", draft.vramGb ? sizeText(draft.vramGb) : undefined]] as [string, string | undefined][])),
    ["ram", draft.ramGb ? sizeText(draft.ramGb) : undefined],
  ];
  const shown = rows.filter(([, value]) => value);
  if (shown.length === 0) return null;
  return (
    <dl className="player-specs">
      {shown.map(([key, value]) => (
        <div key={key}>
          <dt>{t(key)}</dt>
          <dd dir="auto">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** Save, rename or delete a PC configuration, or sign out, with a discard prompt for edited names. */
export function ActionPrompt({ request, onClose, onSignedOut }: { request: PromptRequest; onClose: () => void; onSignedOut?: () => void }) {
  const t = useTranslate();
  const account = useAccountState((s) => s);
  const player = account.player;
  const startName = request.kind === "rename" || request.kind === "delete" ? String(request.device.name ?? "") : t("account.default");
  const [name, setName] = useState(startName);
  const [gpu, setGpu] = useState(0);
  const [discarding, setDiscarding] = useState(false);
  const last = useRef<{ payload: string; key: string } | null>(null);
  const working = !!account.working;
  useEffect(() => {
    if (!player) onClose();
  }, [player, onClose]);
  if (!player) return null;
  const named = request.kind === "save" || request.kind === "rename";
  const invalid = named && !validDeviceName(name);
  const device = request.kind === "rename" || request.kind === "delete" ? request.device : undefined;
  const stale = !!device && !account.devices?.some((d) => d.id === device.id && d.version === device.version);
  const dirty = named && (gpu !== 0 || name !== startName);
  const groups = request.kind === "save" ? groupAdapters(request.hardware.gpus ?? [], "save") : [];
  const draft = request.kind === "save" ? deviceDraftFrom(request.hardware, name, gpu) : undefined;
  const requestClose = () => (dirty ? setDiscarding(true) : onClose());
  const submit = async () => {
    if (working || invalid || stale) return;
    let ok = false;
    if (request.kind === "logout") ok = await account.signOut();
    else if (request.kind === "delete") ok = await account.deletePc(player.id, request.device);
    else if (request.kind === "rename") ok = await account.renamePc(player.id, request.device, name.trim());
    else if (draft) {
      const payload = JSON.stringify(draft);
      if (last.current?.payload !== payload) last.current = { payload, key: crypto.randomUUID() };
      ok = await account.savePc(player.id, draft, last.current.key);
    }
    if (!ok) return;
    onClose();
    if (request.kind === "logout") onSignedOut?.();
  };
  const title = { save: "account.save", rename: "account.rename", delete: "account.delete.title", logout: "account.logout.title" }[request.kind];
  const submitLabel = working ? "account.processing" : request.kind === "logout" ? "account.logout" : request.kind === "delete" ? "account.delete" : "account.confirm";
  return (
    <>
      <DialogFrame id="player-action" title={t(title)} className="player-prompt" showNotice dismissible={!working} onClose={requestClose}>
        <form
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          {request.kind === "logout" ? (
            <p className="player-pass">
              <strong>{accountLabel(player)}</strong>
              {player.emailHint ? ` #${displayAccountCode(player)}` : ""}
            </p>
          ) : (
            <p className="player-identity">{fullLabel(player)}</p>
          )}
          {request.kind === "logout" ? <p>{t("account.scope")}</p> : null}
          {request.kind === "delete" ? <p>{t("account.delete.copy", { name: startName })}</p> : null}
          {named ? (
            <label className="field">
              <span className="field-label">{t("account.name")}</span>
              <input
                data-dialog-focus
                value={name}
                maxLength={80}
                autoComplete="off"
                disabled={working}
                aria-invalid={invalid}
                onFocus={(event) => event.currentTarget.select()}
                onChange={(event) => setName(event.target.value)}
              />
            </label>
          ) : null}
          {invalid ? <p role="alert">{t("account.name.invalid")}</p> : null}
          {request.kind === "save" && groups.length > 1 ? (
            <div className="player-gpus" role="group" aria-labelledby="player-gpu-label">
              <span id="player-gpu-label">{t("account.pick.gpu")}</span>
              {groups.map((group) => (
                <button
                  key={group.index}
                  type="button"
                  className="quiet-button"
                  aria-pressed={gpu === group.index}
                  disabled={working}
                  onClick={() => setGpu(group.index)}
                >
                  <span dir="auto">
                    {group.adapter.name}
                    {group.count > 1 ? ` × ${group.count}` : ""}
                  </span>
                  {group.adapter.vramGb ? <span className="muted">{sizeText(group.adapter.vramGb)}</span> : null}
                  {gpu === group.index ? <Icon icon={Check} /> : null}
                </button>
              ))}
            </div>
          ) : null}
          {draft ? (
            <>
              <PcSpecs draft={draft} choosing={groups.length > 1} />
              <p className="muted">{t("account.privacy")}</p>
            </>
          ) : null}
          {stale ? <p role="alert">{t("account.changed")}</p> : null}
          <div className="player-actions">
            <button type="button" className="quiet-button" disabled={working} onClick={requestClose}>
              {t("account.cancel")}
            </button>
            <button
              type="submit"
              className={named ? "primary-button" : "secondary-button player-danger"}
              disabled={working || invalid || stale}
            >
              {t(submitLabel)}
            </button>
          </div>
        </form>
      </DialogFrame>
      {discarding ? (
        <DialogFrame id="player-discard" title={t("account.discard.title")} className="player-prompt" showNotice={false} onClose={() => setDiscarding(false)}>
          <div className="player-actions">
            <button type="button" className="quiet-button" data-dialog-focus onClick={() => setDiscarding(false)}>
              {t("account.continue")}
            </button>
            <button type="button" className="secondary-button" onClick={onClose}>
              {t("account.discard")}
            </button>
          </div>
        </DialogFrame>
      ) : null}
    </>
  );
}

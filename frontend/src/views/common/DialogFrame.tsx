import { X } from "lucide-react";
import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { Icon } from "./controls";

export interface DialogFrameProps {
  id: string;
  title: string;
  descriptionId?: string;
  onClose: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDialogElement>) => void;
  className?: string;
  dismissible?: boolean;
  /** Whether the store's toast shows here; unset: only while this dialog is the active named one. */
  showNotice?: boolean;
  headerActions?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  /** Drawn at the end of the document body rather than where it is rendered. */
  portal?: boolean;
}

const isAccountNotice = (key: string) => key.startsWith("account.");

/**
 * The frame of every dialog: a native modal dialog with a header, content and an optional footer. It places the
 * focus on opening, gives it back on closing, and decides when Escape, the backdrop and the close button dismiss.
 */
export function DialogFrame({ portal = false, ...props }: DialogFrameProps) {
  const frame = <Frame {...props} />;
  return portal ? createPortal(frame, document.body) : frame;
}

function Frame(props: Omit<DialogFrameProps, "portal">) {
  const { id, title, descriptionId, onClose, onKeyDown, className = "", dismissible = true, showNotice } = props;
  const t = useTranslate();
  // A title that already says "Close …" would be named twice ("Close Close launcher").
  const closeName = title.startsWith(t("close")) ? t("close") : t("dialog.close", { title });
  const ref = useRef<HTMLDialogElement>(null);
  const armed = useRef(false);
  const latest = useRef({ onClose, dismissible });
  latest.current = { onClose, dismissible };
  const toast = useLauncherStore((s) => s.toast);
  const activeModal = useLauncherStore((s) => s.activeModal);
  // An account notice already showing when the dialog opens is an old message: this dialog never shows it.
  const ignoredNotice = useRef<number | null | undefined>(undefined);
  if (ignoredNotice.current === undefined) ignoredNotice.current = toast && isAccountNotice(toast.message) ? toast.id : null;

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const target = dialog.querySelector<HTMLElement>("[data-dialog-focus]") ?? dialog.querySelector<HTMLElement>(`#${CSS.escape(id)}-title`);
    target?.setAttribute("autofocus", "");
    if (!dialog.open) dialog.showModal();
    target?.removeAttribute("autofocus");
    if (target && document.activeElement !== target) target.focus({ preventScroll: true });
    const onCancel = (event: Event) => {
      event.preventDefault();
      event.stopPropagation();
      if (latest.current.dismissible) latest.current.onClose();
    };
    dialog.addEventListener("cancel", onCancel);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
      if (opener && opener.isConnected) opener.focus({ preventScroll: true });
    };
    // The frame opens once; its id never changes while mounted.
  }, []);

  const considered = showNotice ?? (activeModal !== null && id === `${activeModal}-dialog`);
  const notice = considered && toast && toast.id !== ignoredNotice.current ? toast.message : null;

  return (
    <dialog
      ref={ref}
      id={id}
      className={`native-modal ${className}`.trim()}
      aria-labelledby={`${id}-title`}
      aria-describedby={descriptionId}
      onKeyDown={(event) => {
        onKeyDown?.(event);
        if (event.key !== "Escape" || event.defaultPrevented) return;
        event.preventDefault();
        event.stopPropagation();
        if (dismissible) onClose();
      }}
      onPointerDown={(event) => {
        armed.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        const close = armed.current && event.target === event.currentTarget;
        armed.current = false;
        if (close && dismissible) onClose();
      }}
    >
      <div className="modal-frame">
        <header className="modal-header">
          <h2 id={`${id}-title`} tabIndex={-1}>
            {title}
          </h2>
          {notice && isAccountNotice(notice) ? (
            <p className="player-notice" role="status">
              {t(notice)}
            </p>
          ) : null}
          {props.headerActions}
          <button
            type="button"
            className="icon-button"
            aria-label={closeName}
            data-tip={closeName}
            data-tip-side="end"
            disabled={!dismissible}
            onClick={onClose}
          >
            <Icon icon={X} />
          </button>
        </header>
        <div className="modal-content">
          {notice && !isAccountNotice(notice) ? (
            <p className="modal-notice" role="status">
              {t(notice)}
            </p>
          ) : null}
          {props.children}
        </div>
        {props.footer ? <footer className="modal-footer">{props.footer}</footer> : null}
      </div>
    </dialog>
  );
}

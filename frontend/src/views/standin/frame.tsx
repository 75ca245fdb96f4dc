// The dialog frame and the shared controls these views use. The app shell's own frame has the same props; this
// file stands in for it until both live in one module, and can be replaced by re-exporting that one.
import type { LucideIcon } from "lucide-react";
import { X } from "lucide-react";
import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTranslate } from "../../i18n/translate";
import "./frame.css";
import { useLauncherStore } from "../../store/launcherStore";

export function Icon({ icon: Glyph, size = 18 }: { icon: LucideIcon; size?: number }) {
  return <Glyph size={size} strokeWidth={1.8} aria-hidden="true" focusable="false" />;
}

export interface DialogFrameProps {
  id: string;
  title: string;
  descriptionId?: string;
  onClose: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDialogElement>) => void;
  className?: string;
  dismissible?: boolean;
  showNotice?: boolean;
  headerActions?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  /** Drawn at the end of the document body rather than inside the dialog that opened it. */
  portal?: boolean;
}

/** A native modal dialog with header, content and footer; focus on opening, focus back on closing. */
export function DialogFrame(props: DialogFrameProps) {
  const { id, title, descriptionId, onClose, onKeyDown, className = "", dismissible = true, showNotice } = props;
  const t = useTranslate();
  const ref = useRef<HTMLDialogElement>(null);
  const armed = useRef(false);
  const latest = useRef({ onClose, dismissible });
  latest.current = { onClose, dismissible };
  const toast = useLauncherStore((s) => s.toast);
  const activeModal = useLauncherStore((s) => s.activeModal);

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const target =
      dialog.querySelector<HTMLElement>("[data-dialog-focus]") ?? dialog.querySelector<HTMLElement>(`#${CSS.escape(id)}-title`);
    if (!dialog.open) dialog.showModal();
    target?.focus({ preventScroll: true });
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const considered = showNotice ?? (activeModal !== null && id === `${activeModal}-dialog`);
  const notice = considered && toast ? toast.message : null;
  const dialog = (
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
          {props.headerActions}
          <button
            type="button"
            className="icon-button"
            aria-label={t("dialog.close", { title })}
            title={t("dialog.close", { title })}
            disabled={!dismissible}
            onClick={onClose}
          >
            <Icon icon={X} />
          </button>
        </header>
        <div className="modal-content">
          {notice ? (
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
  return props.portal ? createPortal(dialog, document.body) : dialog;
}

export interface SegmentOption<T> {
  value: T;
  label: string;
  lang?: string;
}

export function SegmentedField<T>({
  label,
  options,
  value,
  onChange,
  disabled = false,
}: {
  label: string;
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="field segmented-field">
      <span className="field-label">{label}</span>
      <div className="segmented-control" role="group" aria-label={label}>
        {options.map((option) => (
          <button
            key={String(option.value)}
            type="button"
            aria-pressed={option.value === value}
            lang={option.lang}
            disabled={disabled}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function SwitchButton({
  label,
  checked,
  onChange,
  disabled = false,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      className="theme-switch"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span>{label}</span>
      <span className="switch-track" aria-hidden="true" />
    </button>
  );
}

// The app's dialog frame, with a portal, and the shared controls in a form that can be disabled while a
// command runs; the shared ones take the same props without it.
import { createPortal } from "react-dom";
import { Icon } from "../common/controls";
import { DialogFrame as AppDialogFrame, type DialogFrameProps } from "../common/DialogFrame";
import "./frame.css";

export { Icon };

/** The app's dialog frame; with `portal` it is drawn at the end of the document body. */
export function DialogFrame({ portal = false, ...props }: DialogFrameProps & { portal?: boolean }) {
  const frame = <AppDialogFrame {...props} />;
  return portal ? createPortal(frame, document.body) : frame;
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

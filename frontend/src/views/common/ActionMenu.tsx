import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";

/**
 * A menu of buttons: focus starts on the first item, arrows move it (wrapping), Escape or Tab puts it back on the
 * anchor (or the element focused before) and closes, and a press outside closes.
 */
export function ActionMenu({
  className = "",
  onClose,
  anchor,
  children,
  label,
}: {
  className?: string;
  onClose: () => void;
  anchor?: HTMLElement | null;
  children: ReactNode;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    returnTo.current = anchor ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
    ref.current?.querySelector<HTMLElement>("button")?.focus({ preventScroll: true });
    // Set once on opening.
  }, []);

  useEffect(() => {
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (ref.current?.contains(target) || (anchor && anchor.contains(target))) return;
      close.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [anchor]);

  const items = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? [])];

  return (
    <div
      ref={ref}
      className={`action-menu ${className}`.trim()}
      role="menu"
      aria-label={label}
      onKeyDown={(event) => {
        if (event.key === "Escape" || event.key === "Tab") {
          event.preventDefault();
          event.stopPropagation();
          returnTo.current?.focus({ preventScroll: true });
          close.current();
          return;
        }
        const list = items();
        if (list.length === 0) return;
        const at = list.indexOf(document.activeElement as HTMLButtonElement);
        let next: number | undefined;
        if (event.key === "ArrowDown") next = (at + 1) % list.length;
        else if (event.key === "ArrowUp") next = (at - 1 + list.length) % list.length;
        else if (event.key === "Home") next = 0;
        else if (event.key === "End") next = list.length - 1;
        if (next === undefined) return;
        event.preventDefault();
        list[next].focus();
      }}
    >
      {children}
    </div>
  );
}

export function MenuItem({ onSelect, children, disabled }: { onSelect: () => void; children: ReactNode; disabled?: boolean }) {
  return (
    <button type="button" role="menuitem" disabled={disabled} onClick={onSelect}>
      {children}
    </button>
  );
}

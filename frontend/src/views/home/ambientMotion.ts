import { useEffect, useState } from "react";

/**
 * Ambient motion (the wallpaper's drift lights) is drawn at a low frame rate and rests while nobody looks at
 * it. Every frame the web view draws costs the same whole-window work however small the moving element is,
 * and without a GPU that work is done by the processor: at the display's 60 frames a second six tiny lights
 * kept a third of a core busy. Slow, soft lights read just as well at a dozen steps a second.
 */
export const ambientFrameRate = 12;

/** How long after the player's last input (pointer, keys, wheel) the ambient motion goes on. */
export const ambientIdleMs = 20_000;

const inputEvents = ["pointermove", "pointerdown", "keydown", "wheel"] as const;

/**
 * Whether someone is looking at the window: it has the focus and the player gave some input within
 * `ambientIdleMs` (or the focus came within that time).
 */
export function useAmbientPresence(target: Window = window, idleMs = ambientIdleMs): boolean {
  const [present, setPresent] = useState(() => target.document.hasFocus());
  useEffect(() => {
    let focused = target.document.hasFocus();
    let lastInput = performance.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    // One timer for the idle check: input only stamps the time, and the timer re-arms for what is left.
    const arm = (delay: number) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const left = lastInput + idleMs - performance.now();
        if (left > 0) return arm(left);
        timer = undefined;
        setPresent(false);
      }, delay);
    };
    const wake = () => {
      lastInput = performance.now();
      if (!focused) return;
      if (timer === undefined) {
        setPresent(true);
        arm(idleMs);
      }
    };
    const onFocus = () => {
      focused = true;
      wake();
    };
    const onBlur = () => {
      focused = false;
      clearTimeout(timer);
      timer = undefined;
      setPresent(false);
    };
    setPresent(focused);
    if (focused) arm(idleMs);
    target.addEventListener("focus", onFocus);
    target.addEventListener("blur", onBlur);
    for (const name of inputEvents) target.addEventListener(name, wake, { capture: true, passive: true });
    return () => {
      clearTimeout(timer);
      target.removeEventListener("focus", onFocus);
      target.removeEventListener("blur", onBlur);
      for (const name of inputEvents) target.removeEventListener(name, wake, { capture: true });
    };
  }, [target, idleMs]);
  return present;
}

/**
 * Takes the CSS animations of `container`'s children out of the display's frame loop and, while `running`,
 * moves them on together `frameRate` times a second; stopped, they hold where they are. Returns the undo.
 */
export function stepAnimations(container: Element, running: boolean, frameRate = ambientFrameRate): () => void {
  const animations = [...container.children].flatMap((child) => child.getAnimations());
  for (const animation of animations) animation.pause();
  if (!running || animations.length === 0) return () => {};
  const starts = animations.map((animation) => Number(animation.currentTime ?? 0));
  const began = performance.now();
  const timer = setInterval(() => {
    const elapsed = performance.now() - began;
    animations.forEach((animation, i) => {
      animation.currentTime = starts[i] + elapsed;
    });
  }, 1000 / frameRate);
  return () => clearInterval(timer);
}

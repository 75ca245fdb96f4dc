import { BrowserBridge } from "./browserBridge";
import { isDesktopShell } from "./ipc";
import { NativeBridge } from "./nativeBridge";

export type Bridge = BrowserBridge | NativeBridge;

/** One bridge per page, chosen once: the desktop form inside the shell, the preview form elsewhere. */
export function createBridge(): Bridge {
  return isDesktopShell() ? new NativeBridge() : new BrowserBridge();
}

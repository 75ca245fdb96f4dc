import { createRoot } from "react-dom/client";
import { createBridge } from "../bridge/createBridge";
import { LauncherRoot } from "./LauncherRoot";

/** Starts the page: one bridge, the system languages (the browser's own when the shell gives none), then render. */
export async function bootLauncher(rootElement: HTMLElement | null): Promise<void> {
  if (!rootElement) return;
  const bridge = createBridge();
  let languages: string[] = [];
  if ("getPreferredLanguages" in bridge) {
    try {
      const list = await bridge.getPreferredLanguages();
      if (Array.isArray(list)) languages = list.filter((tag): tag is string => typeof tag === "string");
    } catch {
      languages = [];
    }
  }
  const systemLanguages = languages.length > 0 ? languages : [...navigator.languages];
  createRoot(rootElement).render(<LauncherRoot bridge={bridge} systemLanguages={systemLanguages} />);
}

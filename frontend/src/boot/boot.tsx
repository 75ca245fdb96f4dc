import { createRoot } from "react-dom/client";

export async function bootLauncher(rootElement: HTMLElement | null): Promise<void> {
  if (!rootElement) return;
  createRoot(rootElement).render(<div className="launcher-shell" />);
}

// The dialogs of the player's own machine, by dialog name, for the app shell's dialog host; and, until the home
// screen draws its own, the two entries that open them.
import { Settings } from "lucide-react";
import { useEffect } from "react";
import { useTranslate } from "../i18n/translate";
import { useLauncherStore, type DialogEntry } from "../store/launcherStore";
import { selectedBuild } from "../store/selectors";
import { renderPackagesDialog } from "./packages/PackagesDialog";
import { renderSettingsDialog } from "./settings/SettingsDialog";
import { Icon } from "./standin/frame";

export const managedDialogViews = {
  packages: renderPackagesDialog,
  settings: renderSettingsDialog,
};

/** Reads the state of every running build again every 900 ms, so a game that ends is seen; the home screen's job. */
function useRunningBuildPoll() {
  const running = useLauncherStore((s) => [...s.localBuilds].filter(([, e]) => e.snapshot?.running === true).map(([id]) => id).join(" "));
  const refresh = useLauncherStore((s) => s.refreshLocalBuild);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      for (const id of running.split(" ")) void refresh(id);
    }, 900);
    return () => clearInterval(timer);
  }, [running, refresh]);
}

export function ManagedDialogHost() {
  useRunningBuildPoll();
  const modals = useLauncherStore((s) => s.modals);
  const closeModal = useLauncherStore((s) => s.closeModal);
  const reducedMotion = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  return (
    <>
      {modals.map((entry: DialogEntry) => {
        const render = (managedDialogViews as Record<string, typeof renderSettingsDialog>)[entry.name];
        return render ? <span key={entry.id}>{render(entry, () => closeModal(entry.id), { reducedMotion })}</span> : null;
      })}
    </>
  );
}

export function ManagedEntries() {
  const t = useTranslate();
  const state = useLauncherStore((s) => s);
  const build = selectedBuild(state);
  return (
    <div className="managed-entries">
      <button type="button" className="icon-button" aria-label={t("launcher.settings")} title={t("launcher.settings")} onClick={() => state.openModal("settings")}>
        <Icon icon={Settings} />
      </button>
      {build ? (
        <button
          type="button"
          className="primary-button"
          onClick={() => {
            state.openModal("packages");
            void state.refreshLocalBuild(build.buildId);
            void state.verifyPackages();
          }}
        >
          {t("install.and.manage")}
        </button>
      ) : null}
    </div>
  );
}

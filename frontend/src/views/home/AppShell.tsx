import { BookOpen, Cpu, Download, Images, Library, Map as MapIcon, Minus, Settings, X } from "lucide-react";
import { useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { launcherVersion } from "../../config";
import { useTranslate } from "../../i18n/translate";
import { LauncherStoreContext, useLauncherStore, type DialogEntry } from "../../store/launcherStore";
import { AccountEntry, SignInPrompt } from "../account/AccountViews";
import { AccountCentre } from "../account/AccountCentre";
import { BuildsDialog } from "../builds/BuildsDialog";
import { ActionMenu, MenuItem } from "../common/ActionMenu";
import { Icon } from "../common/controls";
import { CloseDialog } from "../dialogs/CloseDialog";
import { GraphicsDialog } from "../dialogs/GraphicsDialog";
import { MapDialog } from "../dialogs/MapDialog";
import { AtlasDialog, OfficialDialog } from "../dialogs/SmallDialogs";
import { FitDialog } from "../fit/FitDialog";
import { NewsDetail } from "../news/NewsDetail";
import { NewsIsland } from "../news/NewsIsland";
import { renderPackagesDialog } from "../packages/PackagesDialog";
import { renderSettingsDialog } from "../settings/SettingsDialog";
import { brandEmblem } from "../pictures";
import { TasksDialog } from "../transfers/TasksDialog";
import { ConsentBanner } from "./ConsentBanner";
import { LaunchConsole } from "./LaunchConsole";
import { Stage, type Interest } from "./Stage";

function useMedia(query: string): boolean {
  const [matches, setMatches] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const onChange = () => setMatches(list.matches);
    list.addEventListener("change", onChange);
    onChange();
    return () => list.removeEventListener("change", onChange);
  }, [query]);
  return matches;
}

function usePageHidden(): boolean {
  const [hidden, setHidden] = useState(() => document.hidden);
  useEffect(() => {
    const onChange = () => setHidden(document.hidden);
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return hidden;
}

/** Wires the shell's events and start-up requests to the store, once per bridge. */
function useShellStart() {
  const store = useContext(LauncherStoreContext);
  if (!store) throw new Error("Missing launcher store");
  const bridge = useLauncherStore((s) => s.bridge);
  useEffect(() => {
    const state = () => store.getState();
    void state()
      .refreshBootstrap()
      .then(() => state().refreshNews());
    if ("installSelfUpdate" in bridge) void state().checkSelfUpdate();
    let mounted = true;
    const offs: (() => void)[] = [];
    // A listener whose registration completes after unmount is removed at once; a failed one is ignored.
    const keep = (registration: Promise<() => void>) =>
      registration.then(
        (off) => (mounted ? offs.push(off) : off()),
        () => {},
      );
    keep(bridge.onTransferProgress((payload) => state().receiveTransfer(payload)));
    keep(bridge.onCloseRequested(() => state().requestClose()));
    keep(bridge.onTrayRestored(() => void state().restoreWindow(true)));
    if (bridge.native && state().windowPreset !== "1280") bridge.setWindowPreset(state().windowPreset).catch(() => {});
    return () => {
      mounted = false;
      for (const off of offs) off();
    };
  }, [store, bridge]);
}

function useLocalBuildPolls() {
  const selectedBuildId = useLauncherStore((s) => s.selectedBuildId);
  const exited = useLauncherStore((s) => s.exited);
  const refreshLocalBuild = useLauncherStore((s) => s.refreshLocalBuild);
  const runningBuildId = useLauncherStore((s) => [...s.localBuilds].find(([, entry]) => entry.snapshot?.running === true)?.[0]);
  useEffect(() => {
    if (selectedBuildId && !exited) void refreshLocalBuild(selectedBuildId);
  }, [selectedBuildId, exited, refreshLocalBuild]);
  useEffect(() => {
    if (!runningBuildId || exited) return;
    const timer = setInterval(() => void refreshLocalBuild(runningBuildId), 900);
    return () => clearInterval(timer);
  }, [runningBuildId, exited, refreshLocalBuild]);
}

function useUsageActivity(hidden: boolean) {
  const bridge = useLauncherStore((s) => s.bridge);
  const inTray = useLauncherStore((s) => s.minimizedToTray || s.exited);
  const offline = useLauncherStore((s) => s.simulateOffline);
  useEffect(() => {
    if (!("telemetry" in bridge) || hidden || inTray) return;
    const client = bridge.telemetry;
    const record = () => client.record("active", navigator.onLine !== false && !offline);
    record();
    const off = client.subscribe(record);
    const timer = setInterval(record, 60_000);
    window.addEventListener("online", record);
    return () => {
      off();
      clearInterval(timer);
      window.removeEventListener("online", record);
    };
  }, [bridge, hidden, inTray, offline]);
}

function RailButton({ label, icon, onClick, side = "left" }: { label: string; icon: Parameters<typeof Icon>[0]["icon"]; onClick: () => void; side?: "left" | "end" }) {
  return (
    <button type="button" className="icon-button" aria-label={label} data-tip={label} data-tip-side={side} onClick={onClick}>
      <Icon icon={icon} />
    </button>
  );
}

function ContextMenu({ at, onClose }: { at: { x: number; y: number }; onClose: () => void }) {
  const t = useTranslate();
  const openModal = useLauncherStore((s) => s.openModal);
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const { width, height } = box.getBoundingClientRect();
    const left = Math.max(8, Math.min(at.x, window.innerWidth - width - 8));
    const top = Math.max(8, Math.min(at.y, window.innerHeight - height - 8));
    box.style.left = `${left}px`;
    box.style.top = `${top}px`;
  }, [at]);
  const choose = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <div ref={ref} className="desktop-context" style={{ left: at.x, top: at.y }}>
      <ActionMenu onClose={onClose}>
        <MenuItem onSelect={choose(() => openModal("builds", "compare"))}>{t("build.library.and.compatibility")}</MenuItem>
        <MenuItem onSelect={choose(() => openModal("settings"))}>{t("launcher.settings")}</MenuItem>
      </ActionMenu>
    </div>
  );
}

export type DialogRenderer = (entry: DialogEntry, close: () => void, extra: { reducedMotion: boolean }) => ReactNode;

const defaultDialogs: Record<string, DialogRenderer> = {
  account: (_, close) => <AccountCentre onClose={close} />,
  fit: (_, close) => <FitDialog onClose={close} />,
  builds: (entry, close) => <BuildsDialog inspect={entry.inspect} onClose={close} />,
  settings: (entry, close, extra) => renderSettingsDialog(entry, close, extra),
  atlas: (_, close) => <AtlasDialog onClose={close} />,
  official: (_, close) => <OfficialDialog onClose={close} />,
  tasks: (_, close) => <TasksDialog onClose={close} />,
  detail: (_, close) => <NewsDetail onClose={close} />,
  close: (_, close) => <CloseDialog onClose={close} />,
  packages: (entry, close) => renderPackagesDialog(entry, close),
  graphics: (_, close) => <GraphicsDialog onClose={close} />,
  map: (_, close) => <MapDialog onClose={close} />,
};

/** Dialog views by name; the packages and settings views register theirs here. */
export const dialogViews: Record<string, DialogRenderer> = { ...defaultDialogs };

export function AppShell() {
  const t = useTranslate();
  const bridge = useLauncherStore((s) => s.bridge);
  const preset = useLauncherStore((s) => s.windowPreset);
  const dataSource = useLauncherStore((s) => s.dataSource);
  const syncKind = useLauncherStore((s) => s.bootstrapSync?.result.kind ?? "");
  const parallaxEnabled = useLauncherStore((s) => s.parallaxEnabled);
  const motionSetting = useLauncherStore((s) => s.wallpaperMotionOverride);
  const modals = useLauncherStore((s) => s.modals);
  const activeModal = useLauncherStore((s) => s.activeModal);
  const inTray = useLauncherStore((s) => s.minimizedToTray);
  const exited = useLauncherStore((s) => s.exited);
  const toast = useLauncherStore((s) => s.toast);
  const openModal = useLauncherStore((s) => s.openModal);
  const closeModal = useLauncherStore((s) => s.closeModal);
  const minimizeWindow = useLauncherStore((s) => s.minimizeWindow);
  const requestClose = useLauncherStore((s) => s.requestClose);
  const restoreWindow = useLauncherStore((s) => s.restoreWindow);
  const [interest, setInterest] = useState<Interest>({ focused: "", pointed: "" });
  const [contextMenu, setContextMenu] = useState<{ x: number; y: number } | null>(null);
  const reducedMotion = useMedia("(prefers-reduced-motion: reduce)");
  const hidden = usePageHidden();
  useShellStart();
  useLocalBuildPolls();
  useUsageActivity(hidden);

  const motionOverride = reducedMotion && motionSetting;
  const paused = hidden || modals.length > 0 || contextMenu !== null;
  const interactive = !paused && !inTray && !exited;
  const character = interactive ? interest.focused || interest.pointed : "";
  const parallax = parallaxEnabled && (!reducedMotion || motionOverride);

  useEffect(() => {
    if (!interactive) setInterest((old) => (old.focused || old.pointed ? { focused: "", pointed: "" } : old));
  }, [interactive]);

  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (target?.closest?.("input, textarea, select, .selectable-text")) return;
      event.preventDefault();
      const state = { activeModal, inTray, exited };
      if (state.activeModal || state.inTray || state.exited) return;
      setContextMenu({ x: event.clientX, y: event.clientY });
    };
    document.addEventListener("contextmenu", onContextMenu);
    return () => document.removeEventListener("contextmenu", onContextMenu);
  }, [activeModal, inTray, exited]);

  const home = !(inTray || exited);
  return (
    <main
      className="launcher-shell"
      data-preset={preset}
      data-native={String(bridge.native)}
      data-transparent-window="false"
      data-source={dataSource}
      data-sync={syncKind}
    >
      {home ? (
        <>
          <header className="titlebar">
            <div
              className="titlebar-drag"
              onPointerDown={(event) => {
                if (event.button === 0 && bridge.native) bridge.startDragging().catch(() => {});
              }}
            >
              <img className="brand-emblem" src={brandEmblem} alt="" width={35} height={35} draggable={false} />
              <div className="brand">
                <strong>Quillmere</strong>
                <span className="brand-version">{t("titlebar.desktopVersion", { version: launcherVersion })}</span>
              </div>
            </div>
            <div className="titlebar-controls">
              <AccountEntry />
              <RailButton label={t("launcher.settings")} icon={Settings} onClick={() => openModal("settings")} side="end" />
              <RailButton label={t("minimize")} icon={Minus} onClick={minimizeWindow} side="end" />
              <button type="button" className="icon-button titlebar-close" aria-label={t("close")} data-tip={t("close")} data-tip-side="end" onClick={requestClose}>
                <Icon icon={X} />
              </button>
            </div>
          </header>
          {/* Drawn under the title bar, so it comes next in the Tab order too. */}
          {!activeModal ? <ConsentBanner /> : null}
          <Stage
            character={character}
            paused={paused}
            parallax={parallax}
            motionOverride={motionOverride}
            onInterest={(patch) => setInterest((old) => ({ ...old, ...patch }))}
          />
          <NewsIsland character={character} />
          <nav className="right-utility-rail" aria-label={t("desktop.tools")}>
            <RailButton label={t("build.library.and.compatibility")} icon={Library} onClick={() => openModal("builds", "compare")} />
            <RailButton label={t("hardware.check")} icon={Cpu} onClick={() => openModal("builds", "local")} />
            <RailButton label={t("download.queue")} icon={Download} onClick={() => openModal("tasks")} />
            <RailButton label={t("interactive.map")} icon={MapIcon} onClick={() => openModal("map")} />
            <RailButton label={t("wallpaper.gallery")} icon={Images} onClick={() => openModal("atlas")} />
            <RailButton label={t("official.console.guide")} icon={BookOpen} onClick={() => openModal("official")} />
          </nav>
          <LaunchConsole />
        </>
      ) : (
        <section className="tray-bar" aria-label={t("launcher.tray")}>
          <strong>Quillmere</strong>
          <span>{t(exited ? "launcher.closed" : "launcher.minimized")}</span>
          <button type="button" className="secondary-button" onClick={() => void restoreWindow()}>
            {t(exited ? "reopen" : "restore.window")}
          </button>
        </section>
      )}
      {contextMenu && !activeModal ? <ContextMenu at={contextMenu} onClose={() => setContextMenu(null)} /> : null}
      {modals.map((entry) => {
        const render = dialogViews[entry.name];
        return <DialogSlot key={entry.id}>{render ? render(entry, () => closeModal(entry.id), { reducedMotion }) : null}</DialogSlot>;
      })}
      <SignInPrompt />
      {toast && !activeModal ? (
        <div className="toast" role="status">
          {t(toast.message)}
        </div>
      ) : null}
    </main>
  );
}

function DialogSlot({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

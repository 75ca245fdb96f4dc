import { launcherVersion } from "../config";
import { useTranslate } from "../i18n/translate";
import { useLauncherStore } from "../store/launcherStore";
import { brandEmblem, wallpapers } from "./pictures";

// The window shell with its title bar and still wallpaper. The home regions and dialogs are drawn by their views.
export function AppShell() {
  const t = useTranslate();
  const native = useLauncherStore((s) => s.bridge.native);
  const preset = useLauncherStore((s) => s.windowPreset);
  const bootstrap = useLauncherStore((s) => s.bootstrap);
  const dataSource = useLauncherStore((s) => s.dataSource);
  const syncKind = useLauncherStore((s) => s.bootstrapSync?.result.kind ?? "");
  return (
    <div
      className="launcher-shell"
      data-native={String(native)}
      data-preset={preset}
      data-source={dataSource}
      data-sync={syncKind}
    >
      <div className="stage-viewport">
        <img className="stage-poster" src={wallpapers[0].picture} alt="" fetchPriority="high" draggable={false} />
      </div>
      <header className="titlebar">
        <div className="titlebar-drag">
          <img className="brand-emblem" src={brandEmblem} alt="" width={35} height={35} draggable={false} />
          <div className="brand">
            <strong>Quillmere</strong>
            <span className="brand-version">
              {native ? t("titlebar.desktopVersion", { version: launcherVersion }) : "VZK VI"}
            </span>
          </div>
        </div>
      </header>
      <p className="catalog-status muted">
        {t("diagnostics.dataVersion", { version: bootstrap.schemaVersion, count: bootstrap.builds.length })}
      </p>
    </div>
  );
}

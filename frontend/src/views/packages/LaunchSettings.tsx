// The launch settings of the installed package: console mode, resolution and input, saved for the next launch.
import { useState } from "react";
import { invokeCommand } from "../../bridge/ipc";
import type { InstalledVersion } from "../../domain/types";
import { useLauncherStore } from "../../store/launcherStore";
import { SegmentedField } from "../common/controls";

type Pair = readonly [zh: string, en: string];
type Choices = { console?: string; resolution?: string; controls?: string };

export interface LaunchSettingsState {
  options: string[];
  reset?: boolean;
  defaults: Choices;
  selected: Choices;
}

const optionKeys: Record<string, keyof Choices> = { console: "console", "orvik-resolution": "resolution", "orvik-controls": "controls" };

export function LaunchSettings({ buildId, installed, settings, disabled }: { buildId: string; installed: InstalledVersion; settings: LaunchSettingsState; disabled: boolean }) {
  const locale = useLauncherStore((s) => s.locale);
  const refresh = useLauncherStore((s) => s.refreshLocalBuild);
  const L = (pair: Pair) => (locale === "en" ? pair[1] : pair[0]);
  const [selection, setSelection] = useState<Choices>({ ...(settings.selected ?? {}) });
  const [status, setStatus] = useState<"idle" | "saving" | "saved" | "error">("idle");
  const defaultConsole = settings.defaults?.console === "series-x" ? "Series X" : "Series S";
  const options = Array.isArray(settings.options) ? settings.options : [];
  if (options.length === 0) {
    return (
      <p className="launch-settings-fixed">
        {L(["固定主机模式", "Fixed console mode"])} · {defaultConsole}
      </p>
    );
  }
  const lock = disabled || status === "saving";
  const fields: Record<string, { label: Pair; values: [string, string][] }> = {
    console: { label: ["主机模式", "Console mode"], values: [["", `${L(["默认", "Default"])} · ${defaultConsole}`], ["series-s", "Series S"], ["series-x", "Series X"]] },
    "orvik-resolution": { label: ["分辨率", "Resolution"], values: [["", L(["默认", "Default"])], ["720p", "720p"], ["1080p", "1080p"], ["1440p", "1440p"], ["2160p", "2160p"]] },
    "orvik-controls": { label: ["输入方式", "Input"], values: [["", "Default"], ["pad", L(["手柄", "Controller"])], ["mnk", L(["键鼠", "Mouse and keyboard"])]] },
  };
  const save = async () => {
    if (lock) return;
    setStatus("saving");
    try {
      await invokeCommand("managed_launch_settings", {
        request: {
          buildId,
          releaseId: installed.releaseId ?? "",
          assetId: installed.assetId ?? "",
          digest: installed.digest ?? "",
          variantId: installed.variantId ?? null,
          selected: { ...selection },
        },
      });
      setStatus("saved");
      await refresh(buildId, true);
    } catch {
      setStatus("error");
    }
  };
  return (
    <details className="managed-requirements runtime-tools">
      <summary>
        {L(["启动设置", "Launch settings"])} · {installed.version}
      </summary>
      <p className="muted">{L(["仅对当前安装包生效，下次启动时应用。", "Applies to this package on the next launch."])}</p>
      {settings.reset ? <p role="status">{L(["旧选项已失效。重新保存前将使用默认值。", "Unsupported settings were reset. Defaults apply until you save."])}</p> : null}
      {options.filter((o) => Object.hasOwn(fields, o)).map((option) => {
        const key = optionKeys[option];
        const field = fields[option];
        return (
          <SegmentedField<string>
            key={option}
            label={L(field.label)}
            options={field.values.map(([value, label]) => ({ value, label }))}
            value={selection[key] ?? ""}
            disabled={lock}
            onChange={(value) => {
              setSelection((old) => {
                const next = { ...old };
                if (value === "") delete next[key];
                else next[key] = value;
                return next;
              });
              setStatus("idle");
            }}
          />
        );
      })}
      <div className="button-row">
        <button type="button" className="quiet-button" disabled={lock} onClick={() => { setSelection({}); setStatus("idle"); }}>
          {L(["恢复默认", "Reset to defaults"])}
        </button>
        <button type="button" className="secondary-button" disabled={lock} onClick={() => void save()}>
          {L(["保存设置", "Save settings"])}
        </button>
      </div>
      {status === "saved" ? <p role="status">{L(["设置已保存。", "Settings saved."])}</p> : null}
      {status === "error" ? <p role="alert" className="form-error">{L(["保存失败，请重新核对安装版本。", "Could not save. Recheck the installed version."])}</p> : null}
    </details>
  );
}

// The run-history trigger of an installed build, its dialog with the reports, the diagnostic preview and the
// removal confirmation. All texts are inline pairs chosen by the locale.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge/ipc";
import { useLauncherStore } from "../../store/launcherStore";
import { DialogFrame } from "../common/DialogFrame";
import { SwitchButton } from "../common/controls";
import { PlaytestTrigger } from "./Playtest";
import {
  causeText,
  diagnosticText,
  formatExitCode,
  fpsChange,
  isExitCode,
  outcomeText,
  pick,
  roleText,
  unknownText,
  type LocalRuns,
  type Pair,
  type Report,
} from "./runLogic";

type Action = "read" | "enable" | "disable" | "clear" | "delete";

async function runHistory(native: boolean, buildId: string, action: Action, reportId?: string): Promise<LocalRuns> {
  if (!native) return { recording: false, reports: [], shaderStatus: null };
  const reply = await invokeCommand<LocalRuns>("managed_run_history", { buildId, action, reportId: reportId ?? null });
  return { recording: reply?.recording === true, reports: Array.isArray(reply?.reports) ? reply.reports : [], shaderStatus: reply?.shaderStatus ?? null };
}

const failedResult = (report: Report | undefined) => report?.result === "failed" || report?.result === "not-started";

function failureLine(locale: string, report: Report): string {
  let line = causeText(locale, report.category);
  if ((report.consecutive ?? 0) > 1) line += ` · ${report.consecutive} ${pick(locale, ["次连续失败", "consecutive failures"])}`;
  return line;
}

export interface RunHistoryProps {
  buildId: string;
  running: boolean;
  starting: boolean;
  exitCode: number | null | undefined;
}

export function RunHistoryTrigger({ buildId, running, starting, exitCode }: RunHistoryProps) {
  const locale = useLauncherStore((s) => s.locale);
  const native = useLauncherStore((s) => s.bridge.native);
  const L = (pair: Pair) => pick(locale, pair);
  const [history, setHistory] = useState<LocalRuns | null>(null);
  const [loadError, setLoadError] = useState(false);
  const [updateError, setUpdateError] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [open, setOpen] = useState(false);
  const [preview, setPreview] = useState<Report | null>(null);
  const [baseline, setBaseline] = useState<string | null>(null);
  const [removal, setRemoval] = useState<"all" | Report | null>(null);
  const request = useRef(0);
  const updatingRef = useRef(false);

  const load = useCallback(async () => {
    if (updatingRef.current) return;
    const mine = ++request.current;
    try {
      const reply = await runHistory(native, buildId, "read");
      if (mine !== request.current) return;
      setHistory(reply);
      setLoadError(false);
    } catch {
      if (mine === request.current) setLoadError(true);
    }
  }, [native, buildId]);

  useEffect(() => {
    void load();
    if (!running) return;
    const timer = setInterval(() => void load(), 2000);
    return () => clearInterval(timer);
  }, [load, running, starting, exitCode, updating]);

  const update = async (action: Action, report?: Report) => {
    if (updatingRef.current) return;
    updatingRef.current = true;
    setUpdating(true);
    setUpdateError(false);
    try {
      const reply = await runHistory(native, buildId, action, report?.id);
      request.current += 1;
      setHistory(reply);
      setLoadError(false);
      setRemoval(null);
      if (action === "clear" || (action === "delete" && report?.id === baseline)) setBaseline(null);
    } catch {
      setUpdateError(true);
    } finally {
      updatingRef.current = false;
      setUpdating(false);
    }
  };

  const newest = history?.reports[0];
  const baselineReport = history?.reports.find((r) => r.id === baseline);
  return (
    <div className="run-history-trigger">
      {running && history?.shaderStatus ? (
        <p className="run-shader-status" data-status={history.shaderStatus}>
          {history.shaderStatus === "ready"
            ? L(["着色器编译完成", "Shaders compiled"])
            : history.shaderStatus === "invalid"
              ? L(["着色器缓存失效或编译失败", "Shader cache invalid or compilation failed"])
              : L(["正在编译着色器…", "Compiling shaders…"])}
        </p>
      ) : null}
      {!running && newest && failedResult(newest) ? (
        <p className="run-caution" role="note">
          <span>
            {newest.version ?? unknownText(locale)} · {failureLine(locale, newest)}
          </span>
          <button type="button" className="quiet-button" onClick={() => setPreview(newest)}>
            {L(["预览并复制诊断", "Preview and copy diagnostic"])}
          </button>
        </p>
      ) : null}
      {!running && newest?.result === "unknown" ? <p className="run-caution">{L(["未能确认上一次游戏退出结果。", "Last game outcome could not be confirmed."])}</p> : null}
      <button type="button" className="secondary-button" onClick={() => setOpen(true)}>
        {L(["本机运行记录", "Local run history"])}
      </button>
      {open ? (
        <DialogFrame id="run-history" title={L(["本机运行记录", "Local run history"])} className="wide-modal run-history-modal" onClose={() => setOpen(false)} showNotice={false} portal>
          <div className="run-history-head">
            <SwitchButton
              label={L(["在本机记录运行情况", "Record runs on this PC"])}
              checked={history?.recording ?? false}
              disabled={!history || updating}
              onChange={(on) => void update(on ? "enable" : "disable")}
            />
            {history && history.reports.length > 0 ? (
              <button type="button" className="quiet-button" disabled={updating} onClick={() => setRemoval("all")}>
                {L(["全部清除", "Clear all"])}
              </button>
            ) : null}
          </div>
          <p className="muted">
            {/* Once runs are on show, when recording starts is no longer news. */}
            {history && history.reports.length > 0
              ? L(["每个构建仅在本机保存最近 10 次运行，不保存原始日志或截图。", "The last 10 runs stay on this PC. No logs or screenshots are saved."])
              : L([
                  "每个构建仅在本机保存最近 10 次运行。开启后从下次启动开始记录，不保存原始日志或截图。",
                  "The last 10 runs stay on this PC. Recording starts on the next launch. No logs or screenshots are saved.",
                ])}
          </p>
          {loadError || updateError ? <p role="alert" className="form-error">{L(["暂时无法读取或更新运行记录。", "Local history unavailable."])}</p> : null}
          {history && history.reports.length === 0 ? <p className="empty-state">{L(["暂无运行记录。", "No runs recorded."])}</p> : null}
          {history?.reports.map((report, index) => (
            <details key={report.id} className="run-record" data-result={report.result} open={index === 0}>
              <summary>
                <strong>
                  {report.version ?? unknownText(locale)} · {outcomeText(locale, report.result)}
                </strong>
                {typeof report.createdAt === "number" ? (
                  <time dateTime={new Date(report.createdAt).toISOString()}>
                    {new Date(report.createdAt).toLocaleString(locale === "en" ? "en-US" : "zh-CN")}
                  </time>
                ) : null}
              </summary>
              <ReportDetails report={report} locale={locale} />
              {report.result === "completed" && report.metrics && baselineReport && baselineReport.id !== report.id ? (
                <Comparison run={report} baseline={baselineReport} locale={locale} />
              ) : null}
              <div className="run-actions">
                {report.result === "completed" && report.metrics ? (
                  <>
                    <button type="button" className="secondary-button" onClick={() => setBaseline(baseline === report.id ? null : report.id)}>
                      {baseline === report.id ? L(["取消基准", "Remove baseline"]) : L(["设为对比基准", "Use as baseline"])}
                    </button>
                    <PlaytestTrigger report={report} />
                  </>
                ) : null}
                {failedResult(report) ? (
                  <button type="button" className="secondary-button" onClick={() => setPreview(report)}>
                    {L(["预览并复制诊断", "Preview and copy diagnostic"])}
                  </button>
                ) : null}
                <button type="button" className="quiet-button" disabled={updating} onClick={() => setRemoval(report)}>
                  {L(["删除", "Delete"])}
                </button>
              </div>
            </details>
          ))}
        </DialogFrame>
      ) : null}
      {removal ? (
        <DialogFrame
          id="run-remove"
          title={L(["删除本机记录？", "Delete local records?"])}
          className="uninstall-modal"
          dismissible={!updating}
          onClose={() => setRemoval(null)}
          showNotice={false}
          portal
          footer={
            <>
              <button type="button" className="quiet-button" data-dialog-focus disabled={updating} onClick={() => setRemoval(null)}>
                {L(["取消", "Cancel"])}
              </button>
              <button type="button" className="primary-button" disabled={updating} onClick={() => void (removal === "all" ? update("clear") : update("delete", removal))}>
                {L(["删除", "Delete"])}
              </button>
            </>
          }
        >
          <p>{removal === "all" ? L(["将清除此构建的全部本机运行记录。", "All local runs for this build will be deleted."]) : L(["将删除这条本机运行记录。", "This local record will be deleted."])}</p>
          {updateError ? <p role="alert" className="form-error">{L(["删除失败，请重试。", "Could not delete. Please try again."])}</p> : null}
        </DialogFrame>
      ) : null}
      {preview ? <DiagnosticPreview report={preview} locale={locale} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

const valueLabels: Record<string, Pair> = {
  on: ["开", "On"],
  off: ["关", "Off"],
  "series-s": ["Series S", "Series S"],
  "series-x": ["Series X", "Series X"],
  default: ["默认", "Default"],
  city: ["城区", "City"],
  indoor: ["室内", "Indoors"],
  driving: ["驾驶", "Driving"],
  mission: ["任务", "Mission"],
  outdoor: ["室外", "Outdoors"],
  mixed: ["混合", "Mixed"],
  other: ["其他", "Other"],
  dlss: ["DLSS", "DLSS"],
  fsr: ["FSR", "FSR"],
  xess: ["XeSS", "XeSS"],
};

/** The process tree the memory peaks cover, in the words of the system the launcher runs on. */
const jobCoverage = (): Pair =>
  typeof navigator !== "undefined" && /Windows/.test(navigator.userAgent)
    ? ["Windows 作业内的入口及子进程", "Entry and descendants in the Windows job"]
    : ["入口及其子进程", "Entry and its child processes"];

function ReportDetails({ report, locale }: { report: Report; locale: string }) {
  const L = (pair: Pair) => pick(locale, pair);
  const unknown = unknownText(locale);
  // A value the run did not record is left out of the table; the table says once that some are missing.
  const label = (value: unknown) => (typeof value === "string" && Object.hasOwn(valueLabels, value) ? L(valueLabels[value]) : undefined);
  const num = (value: unknown, suffix: string) => (typeof value === "number" && Number.isFinite(value) ? `${value}${suffix}` : undefined);
  // A game that ran used memory: a zero peak means nothing was sampled.
  const mib = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? `${Math.round(value / 1048576)} MiB` : undefined);
  const peak = (value: unknown, suffix: string) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? `${value}${suffix}` : undefined);
  const text = (value: unknown) => (typeof value === "string" && value ? value : undefined);
  const rows: [Pair, string | undefined][] = [
    [["入口等待", "Entry wait"], num(report.waitingSeconds, " s")],
    [["游戏时长", "Game time"], num(report.gamingSeconds, " s")],
    [["总时长", "Total"], num(report.seconds, " s")],
    ...(report.sourceCoverage === "job" ? [[["作业内存峰值", "Job peak"], mib(report.peakJobBytes)] as [Pair, string | undefined]] : []),
    [["进程工作集峰值", "Peak working set"], mib(report.peakWorkingSet)],
    [["系统 RAM 峰值", "Peak system RAM"], peak(report.peakRamPct, "%")],
    [["显存峰值", "Peak VRAM"], peak(report.peakVramMb, " MB")],
    [["GPU", "GPU"], text(report.gpu)],
    [["主机模式", "Console"], label(report.consoleMode)],
    [["场景", "Scene"], label(report.scene)],
    [["超分", "Upscaling"], label(report.upscale)],
    [["插帧", "Frame generation"], label(report.frameGen)],
    [["分辨率", "Resolution"], text(report.resolution)],
    [["光追", "Ray tracing"], report.rtEnabled === true ? L(["开", "On"]) : report.rtEnabled === false ? L(["关", "Off"]) : undefined],
  ];
  const known = rows.filter((row): row is [Pair, string] => row[1] !== undefined);
  const stopped = report.result === "stopped";
  return (
    <div className="run-details">
      <p>
        {roleText(locale, report.role)} ·{" "}
        {stopped ? (
          // The player's stop ends the game with whatever code the stop gives it; that code says nothing.
          L(["由玩家在启动器中停止", "Stopped by the player from the launcher"])
        ) : (
          <>
            {L(["退出码", "Exit code"])} {isExitCode(report.code) ? formatExitCode(report.code) : unknown}
          </>
        )}
        {!stopped && report.role !== "entry" && isExitCode(report.entryCode) ? ` · ${L(["入口进程", "Entry"])} ${formatExitCode(report.entryCode)}` : null}
      </p>
      {failedResult(report) ? <p className="run-caution">{failureLine(locale, report)}</p> : null}
      {report.result === "completed" ? (report.metrics ? <FpsFigure metrics={report.metrics} locale={locale} /> : <p>{L(["没有有效的帧率样本。", "No valid FPS readings."])}</p>) : null}
      {known.length > 0 ? (
        <dl className="run-table">
          {known.map(([name, value]) => (
            <div key={name[1]}>
              <dt>{L(name)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      ) : null}
      {known.length < rows.length ? <p className="muted run-unrecorded">{L(["本次运行未记录的项目不在表中显示。", "Values this run did not record are left out."])}</p> : null}
      {report.sourceCoverage === "job" ? (
        <p className="muted">
          {L(["内存覆盖范围", "Memory coverage"])} · {L(jobCoverage())}
        </p>
      ) : null}
      <p className="muted">
        MOD ·{" "}
        {report.mods === "detected" ? L(["发现相关文件", "Related files found"]) : report.mods === "none_detected" ? L(["未发现已知文件", "No known files found"]) : L(["无法检查", "Unable to check"])} ·{" "}
        {L(["仅检查文件，无法确认是否加载。", "File checks cannot confirm whether a mod was loaded."])}
      </p>
    </div>
  );
}

const fps = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? `${value.toFixed(1)} FPS` : "—");

function FpsFigure({ metrics, locale }: { metrics: NonNullable<Report["metrics"]>; locale: string }) {
  const L = (pair: Pair) => pick(locale, pair);
  const series = Array.isArray(metrics.series) ? metrics.series.filter((p) => Array.isArray(p) && p.length === 2) : [];
  const t0 = series[0]?.[0] ?? 0;
  const span = Math.max(1, (series[series.length - 1]?.[0] ?? 0) - t0);
  const top = Math.max(1, ...series.map((p) => p[1]));
  const source = metrics.source === "title" ? L(["游戏窗口", "Game window"]) : metrics.source === "engine" ? L(["引擎日志", "Engine"]) : L(["引擎与窗口交替", "Engine and window"]);
  const parts = [source];
  if ((metrics.sourceSwitches ?? 0) > 0) parts.push(`${metrics.sourceSwitches} ${L(["次来源切换", "source changes"])}`);
  parts.push(`${metrics.sampleCount ?? 0} ${L(["个样本", "samples"])}`);
  parts.push(`${metrics.effectiveSeconds ?? 0} s ${L(["有效测量", "measured"])}`);
  let warm = metrics.warmup === "excluded" ? L(["已排除前 120 秒预热", "First 120 s excluded"]) : L(["含预热数据", "Includes warm-up"]);
  if ((metrics.missingSeconds ?? 0) > 0) warm += ` · ${metrics.missingSeconds} s ${L(["缺测，未计入统计", "missing, excluded"])}`;
  const bands = ["<20", "20–<30", "30–<60", "≥60"];
  return (
    <div className="fps-figure">
      <div className="fps-toolbar">
        <span>
          {L(["平均", "Average"])} <strong>{fps(metrics.avgFps)}</strong>
        </span>
        <span>
          {L(["中位数", "Median"])} <strong>{fps(metrics.medianFps)}</strong>
        </span>
      </div>
      {series.length > 1 ? (
        <svg viewBox="0 0 380 65" role="img" aria-label={L(["帧率采样随时间的变化", "FPS samples over time"])} className="fps-chart">
          {[62, 33, 4].map((y) => (
            <line key={y} x1="0" x2="380" y1={y} y2={y} className="fps-grid" />
          ))}
          {series.map(([t, f], i) => (
            <circle key={i} r="2" cx={3 + ((t - t0) * 374) / span} cy={62 - (f * 58) / top} />
          ))}
        </svg>
      ) : null}
      <p className="muted">{parts.join(" · ")}</p>
      <p className="muted">{warm}</p>
      <ul className="fps-bands">
        {bands.map((band, i) => (
          <li key={band}>
            {band} FPS: {metrics.bandSeconds?.[i] ?? 0} s
          </li>
        ))}
      </ul>
    </div>
  );
}

function Comparison({ run, baseline, locale }: { run: Report; baseline: Report; locale: string }) {
  const hardware = useLauncherStore((s) => s.hardware);
  const change = fpsChange(run, baseline, hardware);
  const L = (pair: Pair) => pick(locale, pair);
  return (
    <div className="run-comparison">
      {change === undefined ? (
        <p className="muted">{L(["版本、测量条件或证据不满足要求，仅并列查看。", "Settings or evidence differ or are incomplete. Values shown side by side only."])}</p>
      ) : (
        <p>
          {L(["平均帧率变化", "Average FPS change"])} <strong>{`${change > 0 ? "+" : ""}${change.toFixed(1)}%`}</strong>
        </p>
      )}
      <p>
        {baseline.version} {fps(baseline.metrics?.avgFps)} · {run.version} {fps(run.metrics?.avgFps)}
      </p>
    </div>
  );
}

function DiagnosticPreview({ report, locale, onClose }: { report: Report; locale: string; onClose: () => void }) {
  const hardware = useLauncherStore((s) => s.hardware);
  const L = (pair: Pair) => pick(locale, pair);
  const text = diagnosticText(locale, report, hardware);
  const [copied, setCopied] = useState<"" | "ok" | "failed">("");
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied("ok");
    } catch {
      setCopied("failed");
    }
  };
  return (
    <DialogFrame
      id="run-diagnostic"
      title={L(["预览诊断", "Preview diagnostic"])}
      onClose={onClose}
      showNotice={false}
      portal
      footer={
        <>
          {copied ? <span role="status">{copied === "ok" ? L(["已复制", "Copied"]) : L(["复制失败，请选中摘要手动复制。", "Select the summary and copy it manually."])}</span> : null}
          <button type="button" className="primary-button" onClick={() => void copy()}>
            {L(["复制诊断", "Copy diagnostic"])}
          </button>
        </>
      }
    >
      <p className="muted">{L(["只复制下方摘要，不包含原始日志和本机路径。", "Only this summary will be copied. Logs and paths stay private."])}</p>
      <pre className="selectable-text diagnostic-text">{text}</pre>
    </DialogFrame>
  );
}

// Sending a completed run's FPS summary as an anonymous playtest, and comparing it with the service's groups.
import { useRef, useState } from "react";
import { invokeCommand } from "../../bridge/ipc";
import { useLauncherStore } from "../../store/launcherStore";
import { DialogFrame } from "../common/DialogFrame";
import { SegmentedField } from "../common/controls";
import {
  buildSummary,
  comparableGroup,
  dimensionLabels,
  dimensions,
  pick,
  playtestCodeText,
  playtestEligible,
  undetected,
  valueCaption,
  type Choices,
  type Pair,
  type Report,
  type Summary,
} from "./runLogic";

const title: Pair = ["匿名提交本次实测", "Submit an anonymous playtest"];

export function PlaytestTrigger({ report }: { report: Report }) {
  const locale = useLauncherStore((s) => s.locale);
  const enabled = useLauncherStore(
    (s) => s.bootstrap.clientPolicy.anonymousPlaytests === true && !s.bootstrap.stale && s.dataSource === "live" && !s.simulateOffline,
  );
  const L = (pair: Pair) => pick(locale, pair);
  const [open, setOpen] = useState(false);
  const [choices, setChoices] = useState<Choices>({});
  const [confirmed, setConfirmed] = useState<Summary | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [received, setReceived] = useState(report.received === true);
  const inFlight = useRef(false);
  const statusRef = useRef<HTMLParagraphElement>(null);

  if (!enabled || !playtestEligible(report, Date.now())) return null;
  const summary = confirmed ?? report.attemptPayload ?? buildSummary(report, choices, Date.now()) ?? null;
  const editable = !confirmed && !report.attemptPayload;

  const finish = (text: string) => {
    setStatus(text);
    inFlight.current = false;
    setBusy(false);
    requestAnimationFrame(() => statusRef.current?.focus());
  };

  const send = async () => {
    if (!summary || inFlight.current || received || !enabled || !playtestEligible(report, Date.now())) return;
    inFlight.current = true;
    setBusy(true);
    try {
      await invokeCommand("submit_playtest", { reportId: report.id, summary, confirmed: true });
      setConfirmed(summary);
      setReceived(true);
      finish(L(["已收件。通过自动核验后才会计入统计。", "Received. Only reports that pass automatic checks count toward statistics."]));
    } catch (error) {
      if (error !== "not_started") setConfirmed(summary);
      if (error === "receipt_not_saved") setReceived(true);
      finish(playtestCodeText(locale, error));
    }
  };

  const compare = async () => {
    if (!summary || inFlight.current || !enabled) return;
    inFlight.current = true;
    setBusy(true);
    try {
      const reply = await invokeCommand<{ groups?: unknown }>("playtest_groups", { buildId: report.buildId ?? "" });
      const group = comparableGroup(reply?.groups, summary);
      if (!group) finish(L(["暂无达到 10 份有效报告的同条件分组。", "No comparable group with at least 10 reports."]));
      else {
        const v = { reports: String(group.reports), median: String(group.medianFps), low: String(group.p10Fps), high: String(group.p90Fps) };
        finish(
          locale === "en"
            ? `30 days · ${v.reports} comparable reports · Median ${v.median} FPS · P10–P90 ${v.low}–${v.high} FPS`
            : `近 30 天 · 同条件 ${v.reports} 份报告 · 中位数 ${v.median} FPS · P10–P90 为 ${v.low}–${v.high} FPS`,
        );
      }
    } catch (error) {
      finish(playtestCodeText(locale, error));
    }
  };

  const close = () => {
    if (inFlight.current) return;
    setOpen(false);
    setChoices({});
  };

  return (
    <>
      <button type="button" className="secondary-button playtest-trigger" onClick={() => setOpen(true)}>
        {received ? L(["已收件 · 查看摘要", "Received · View summary"]) : L(title)}
      </button>
      {open ? (
        <DialogFrame
          id="anonymous-report-dialog"
          title={L(title)}
          dismissible={!busy}
          onClose={close}
          showNotice={false}
          portal
          footer={
            <>
              <button type="button" className="quiet-button" disabled={busy} onClick={close}>
                {received ? L(["关闭", "Close"]) : L(["取消", "Cancel"])}
              </button>
              {summary ? (
                <button type="button" className="secondary-button" disabled={busy} onClick={() => void compare()}>
                  {L(["查看同条件统计", "Compare reports"])}
                </button>
              ) : null}
              {summary && !received ? (
                <button type="button" className="primary-button" disabled={busy} onClick={() => void send()}>
                  {L(["确认并发送", "Confirm and send"])}
                </button>
              ) : null}
            </>
          }
        >
          <p className="muted">
            {L([
              "自愿提交，仅发送下方预览字段。不含账号、设备标识、精确时间、路径或日志。条件不明的报告可能不计入统计。",
              "Optional. Only the fields below are sent. No account, device ID, exact time, paths or logs. Unknown conditions may exclude the report from statistics.",
            ])}
          </p>
          {editable
            ? undetected(report).map((key) => (
                <SegmentedField<string>
                  key={key}
                  label={L(dimensionLabels[key])}
                  options={(dimensions[key] as readonly string[]).map((value) => ({ value, label: valueCaption(locale, value) }))}
                  value={choices[key] ?? (key === "rtEnabled" ? "" : "unknown")}
                  disabled={busy}
                  onChange={(value) => {
                    setChoices((old) => ({ ...old, [key]: value }));
                    setStatus("");
                  }}
                />
              ))
            : null}
          {summary ? (
            <>
              <h3>{L(["完整提交预览", "Complete submission preview"])}</h3>
              <pre className="selectable-text playtest-preview">{JSON.stringify(summary, null, 2)}</pre>
              <p className="muted">
                {L([
                  "首次尝试后 30 天内，重试复用相同的提交号和字段。查看同条件统计只发送构建编号。",
                  "Retries use the same submission ID and fields for 30 days. Comparing sends only the build ID.",
                ])}
              </p>
            </>
          ) : (
            <p>{L(["请确认光追状态再预览。若不确定，可以仅保存在本机。", "Confirm ray tracing to preview. If unsure, keep the report local."])}</p>
          )}
          <p className="playtest-status" role="status" tabIndex={-1} ref={statusRef}>
            {status}
          </p>
        </DialogFrame>
      ) : null}
    </>
  );
}

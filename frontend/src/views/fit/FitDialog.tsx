import { CheckCircle2, Cpu, FlaskConical, Folder, Info, WifiOff } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { invokeCommand } from "../../bridge/ipc";
import { driveOfPath } from "../../domain/drives";
import { findBestBuild, runHistoryReader, vramFit, type FitEvidence, type FitOutcome } from "../../domain/fitSearch";
import { checkRequirements } from "../../domain/requirements";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { SavePcButton } from "../account/AccountViews";
import { AssessmentView } from "../builds/DetailSections";
import { syncResultText } from "../builds/texts";
import { Icon } from "../common/controls";
import { DialogFrame } from "../common/DialogFrame";

const scenesZh: Record<string, string> = { city: "城市", indoor: "室内", driving: "驾驶", mission: "任务", outdoor: "室外" };
const one = (n: number | undefined) => (typeof n === "number" ? n.toFixed(1) : "");

/** The evidence lines of an offer, in the interface language. */
export function evidenceLines(evidence: FitEvidence | undefined, english: boolean): string[] {
  if (!evidence) return [english ? "No comparable VRAM or frame rate data on this PC." : "暂无可对比的本机显存和帧率数据。"];
  const fit = vramFit(evidence);
  const lines: string[] = [];
  if (fit !== 0 && evidence.peakVramMb !== undefined && evidence.vramGb !== undefined) {
    const word = english ? (fit === 1 ? "within capacity" : "above capacity") : fit === 1 ? "未超过显存容量" : "超过显存容量";
    lines.push(
      english
        ? `${evidence.gpu} · peak VRAM ${evidence.peakVramMb} MB / ${one(evidence.vramGb)} GB, ${word}.`
        : `${evidence.gpu} · 本机显存峰值 ${evidence.peakVramMb} MB / ${one(evidence.vramGb)} GB，${word}。`,
    );
  } else lines.push(english ? "VRAM fit is unverified." : "显存适配待核对。");
  if (evidence.compared > 1) {
    const source = english ? (evidence.source === "engine" ? "Engine" : "Window title") : evidence.source === "engine" ? "引擎读数" : "窗口标题读数";
    lines.push(
      english
        ? `Compared ${evidence.compared} builds locally on the same GPU and settings. ${evidence.scene}, ${evidence.resolution} · ${evidence.runs} runs, ${one(evidence.seconds)} s after warm-up · ${source} · ${one(evidence.fps)} FPS average.`
        : `本机同卡同设置对比 ${evidence.compared} 个构建。场景为${scenesZh[evidence.scene] ?? evidence.scene}，${evidence.resolution} · ${evidence.runs} 次实测，排除预热后 ${one(evidence.seconds)} 秒，${source}平均 ${one(evidence.fps)} FPS。`,
    );
  } else lines.push(english ? "No matching local runs for an FPS comparison." : "缺少同条件本机实测，帧率对比待核对。");
  return lines;
}

export function FitDialog({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const s = useLauncherStore((state) => state);
  const english = s.locale.startsWith("en");
  const offline = s.simulateOffline || s.dataSource !== "live" || s.bootstrap.stale;
  const staleReply = s.bootstrapSync?.result.kind === "stale" || (s.dataSource === "live" && s.bootstrap.stale);
  const drive = driveOfPath(s.installPath, s.hardware?.drives);
  const [outcome, setOutcome] = useState<FitOutcome | null>(null);
  const managed = "managed" in s.bridge && !!s.bridge.managed;

  useEffect(() => {
    setOutcome(null);
    if (!s.hardware || s.loadingBootstrap || offline) return;
    let cancelled = false;
    const reader = s.bridge.native ? runHistoryReader((name, args) => invokeCommand(name, args)) : null;
    void findBestBuild(s.bootstrap, s.hardware, drive, (id) => s.bridge.getBuildPackages(id), () => cancelled, reader).then(
      (found) => !cancelled && setOutcome(found),
      () => !cancelled && setOutcome({ reason: "unavailable" }),
    );
    return () => void (cancelled = true);
  }, [s.bridge, s.bootstrap, s.hardware, drive, s.loadingBootstrap, offline]);

  const probeFailed = s.hardwareProbe.kind === "failed";
  const checking = !probeFailed && (!s.hardware || s.loadingBootstrap || (!offline && !outcome));
  const state = probeFailed ? "failed" : checking ? "checking" : offline ? "offline" : (outcome?.reason ?? "unavailable");
  const offer = !checking && !offline && !probeFailed && outcome?.version ? outcome : undefined;
  const retry = probeFailed || state === "unavailable" || (state === "offline" && !s.simulateOffline);
  const checked = useMemo(() => {
    if (!s.hardware) return null;
    const ids = outcome?.gpuIds;
    return ids ? { ...s.hardware, gpus: (s.hardware.gpus ?? []).filter((g) => g.id !== undefined && ids.includes(g.id)) } : s.hardware;
  }, [s.hardware, outcome]);
  const assessment = outcome?.build && checked && !checking && !offline ? checkRequirements(checked, outcome.build, drive, t, offer?.version) : undefined;
  const unconfirmed =
    assessment?.status === "pending"
      ? [
          ...assessment.checks.filter((c) => c.status === "pending").map((c) => c.label),
          ...(assessment.gpu?.adapters.length === 1 ? assessment.gpu.adapters[0].checks.filter((c) => c.status === "pending").map((c) => c.label) : []),
        ]
      : [];

  useEffect(() => {
    if (document.activeElement && document.activeElement !== document.body) return;
    document.getElementById("fit-dialog-title")?.focus({ preventScroll: true });
  }, [checking, state]);

  const offlineReason = s.simulateOffline
    ? t("fit.previewOnly")
    : (() => {
        const result = s.bootstrapSync?.result;
        switch (result?.kind) {
          case "timeout":
            return t("fit.timeout");
          case "network-unavailable":
            return t("fit.unreachable");
          case "invalid-response":
            return t("fit.invalid");
          case "http-error":
            return syncResultText(result, t);
          default:
            return t("fit.cached");
        }
      })();
  const heading = offer
    ? t("fit.version", { build: offer.build?.name ?? "", version: offer.version ?? "" })
    : state === "offline"
      ? t(s.simulateOffline ? "fit.simulated" : staleReply ? "fit.stale" : "fit.offline")
      : t(`fit.${state}`);
  const icon = checking ? Cpu : state === "offline" ? (s.simulateOffline ? FlaskConical : WifiOff) : offer?.reason === "matched" && !offer.fallbackLatest ? CheckCircle2 : Info;
  const names = [...new Set(offer?.adapters && offer.adapters.length > 0 ? offer.adapters : (checked?.gpus ?? []).map((g) => g.name ?? "").filter(Boolean))];
  const specs = [names.join(" / "), s.hardware?.ramGb ? t("fit.ram", { gb: s.hardware.ramGb.toFixed(1) }) : ""].filter(Boolean).join(" · ");
  const prepare = () => {
    if (!offer?.build) return;
    s.selectBuild(offer.build.buildId);
    onClose();
    s.openModal("packages");
    void s.verifyPackages();
  };

  return (
    <DialogFrame id="fit-dialog" title={t("fit.title")} className="fit-modal" onClose={onClose}>
      <div className="fit-outcome" role="status" data-state={state}>
        <Icon icon={icon} size={28} />
        <div>
          <h3>{heading}</h3>
          {state === "offline" ? <p>{offlineReason}</p> : null}
          {offer ? (
            <p>
              {offer.label ? (
                <>
                  <strong>{offer.label}</strong>
                  {" · "}
                </>
              ) : null}
              {offer.fallbackLatest
                ? english
                  ? `The latest release ${offer.fallbackLatest} is under review. Only the verified earlier version is available.`
                  : `新版 ${offer.fallbackLatest} 待核验。此处为已复核的旧版。`
                : t(`fit.${offer.reason}`)}
            </p>
          ) : null}
          {offer && !offer.fallbackLatest && offer.reason !== "packageOnly"
            ? evidenceLines(offer.evidence, english).map((line) => (
                <p key={line} className="fit-specs">
                  {line}
                </p>
              ))
            : null}
          {unconfirmed.length > 0 ? <p>{t("fit.unknown", { checks: unconfirmed.join(" / ") })}</p> : null}
          {!offer && outcome?.build && !checking && !offline ? <p dir="auto">{outcome.build.name}</p> : null}
          {specs ? <p className="fit-specs muted">{specs}</p> : null}
        </div>
      </div>
      {assessment ? <AssessmentView assessment={assessment} compact source={outcome?.build?.hardwareStatus} /> : null}
      {offer?.needsGame ? (
        <p className="fit-note">
          <Icon icon={Folder} />
          {t("fit.game")}
        </p>
      ) : null}
      <div className="fit-actions">
        {s.hardware && !checking && !probeFailed ? <SavePcButton hardware={s.hardware} /> : null}
        <button
          type="button"
          className={retry || offer || checking ? "quiet-button" : "primary-button"}
          onClick={() => {
            onClose();
            s.openModal("builds", "compare", outcome?.build?.buildId);
          }}
        >
          {t("fit.manual")}
        </button>
        {retry ? (
          <button type="button" className="primary-button" onClick={() => void (probeFailed ? s.runHardwareCheck() : s.refreshBootstrap())}>
            {t(probeFailed ? "fit.probeAgain" : state === "unavailable" ? "fit.packagesAgain" : "fit.retry")}
          </button>
        ) : null}
        {offer && managed ? (
          <button type="button" className="primary-button" onClick={prepare}>
            {t(offer.reason === "choose" ? "fit.confirmGpu" : "fit.prepare")}
          </button>
        ) : null}
      </div>
    </DialogFrame>
  );
}

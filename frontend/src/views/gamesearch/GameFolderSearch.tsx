// Searching the fixed drives for the player's game folder: drive choice, a scan with its own id (a late answer of
// an older scan is dropped, and a new scan waits for the previous cancel), hiding wrong folders, a manual pick.
import { CircleAlert, CircleCheck, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { invokeCommand, shellPlatform } from "../../bridge/ipc";
import { useTranslate } from "../../i18n/translate";
import { useLauncherStore } from "../../store/launcherStore";
import { DialogFrame } from "../common/DialogFrame";
import { Icon } from "../common/controls";

export interface GameRecord {
  name: string;
  primaryExe: string;
  requiredFiles: { path: string; minBytes: number }[];
}

export interface FileProblem {
  path: string;
  kind: string;
}

export interface Candidate {
  path: string;
  problems: FileProblem[];
  archiveMismatch: boolean;
}

interface SearchResult {
  candidates: Candidate[];
  visited: number;
  elapsedMs: number;
  limited: boolean;
  cancelled: boolean;
  skipped: number;
}

export const problemKindKey = (kind: string) =>
  kind === "missing" ? "missing.file" : kind === "too-small" ? "incomplete.file" : kind === "invalid-executable" ? "invalid.executable.format" : kind;

const rank = (c: Candidate) => (c.problems.length > 0 ? 2 : c.archiveMismatch ? 1 : 0);

/** Ready folders first, then those with an archive difference, then blocked ones; the core's order within each. */
export function sortCandidates(candidates: readonly Candidate[]): Candidate[] {
  return candidates
    .map((candidate, index) => ({ candidate, index }))
    .sort((a, b) => rank(a.candidate) - rank(b.candidate) || a.index - b.index)
    .map((entry) => entry.candidate);
}

export interface GameFolderSearchProps {
  game: GameRecord;
  gameBase: string;
  disabled: boolean;
  onChoose: (path: string, archiveMismatch: boolean) => void;
  remembered?: string;
  onForget?: () => void;
}

export function GameFolderSearch(props: GameFolderSearchProps) {
  const t = useTranslate();
  const native = useLauncherStore((s) => s.bridge.native);
  const [open, setOpen] = useState(false);
  if (!native) return null;
  return (
    <>
      <button type="button" className="secondary-button" disabled={props.disabled} onClick={() => setOpen(true)}>
        {t("discovery.title")}
      </button>
      {open ? <SearchDialog {...props} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function SearchDialog({ game, gameBase, disabled, onChoose, remembered, onForget, onClose }: GameFolderSearchProps & { onClose: () => void }) {
  const t = useTranslate();
  const bridge = useLauncherStore((s) => s.bridge);
  const [drives, setDrives] = useState<string[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<SearchResult | null>(null);
  const [hidden, setHidden] = useState(false);
  const current = useRef<string | null>(null);
  const pendingCancel = useRef<Promise<unknown>>(Promise.resolve());
  const resultsHeading = useRef<HTMLHeadingElement>(null);
  const driveHeading = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    let live = true;
    invokeCommand<string[]>("fixed_game_drives").then(
      (list) => {
        if (!live) return;
        const found = Array.isArray(list) ? list.filter((d) => typeof d === "string") : [];
        setDrives(found);
        // The Linux core offers the player's home folder first: where games are kept, and a walk from the
        // drive it lies on does not reach that deep.
        if (shellPlatform() === "Linux" && found.length > 0) setSelected([found[0]]);
      },
      () => live && setDrives([]),
    );
    return () => {
      live = false;
      cancel();
    };
    // Asked once per opening; the cancel reads refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const cancel = () => {
    const id = current.current;
    current.current = null;
    setScanning(false);
    if (id) pendingCancel.current = invokeCommand("cancel_game_search", { id }).catch(() => {});
  };

  const scan = async () => {
    const id = crypto.randomUUID();
    current.current = id;
    setScanning(true);
    setResult(null);
    setHidden(false);
    setError("");
    await pendingCancel.current;
    if (current.current !== id) return;
    try {
      const reply = await invokeCommand<SearchResult>("search_game_drives", { id, gameBase, game, drives: selected });
      if (current.current === id && reply && !reply.cancelled) setResult({ ...reply, candidates: sortCandidates(reply.candidates ?? []) });
    } catch {
      if (current.current === id) setError("discovery.failed");
    } finally {
      if (current.current === id) {
        current.current = null;
        setScanning(false);
      }
    }
  };

  const choose = (path: string, mismatch: boolean) => {
    cancel();
    onClose();
    onChoose(path, mismatch);
  };

  const hide = async (path: string) => {
    try {
      await invokeCommand("exclude_game_directory", { gameBase, path });
    } catch {
      setError("discovery.hideFailed");
      return;
    }
    if (path === remembered) onForget?.();
    setError("");
    setHidden(true);
    setResult((old) => (old ? { ...old, candidates: old.candidates.filter((c) => c.path !== path) } : old));
    requestAnimationFrame(() => (resultsHeading.current ?? driveHeading.current)?.focus());
  };

  const manual = async () => {
    try {
      const path = await bridge.pickInstallDirectory(remembered ?? "", t("choose.game.folder"));
      if (path) choose(path, false);
    } catch {
      setError("discovery.manualError");
    }
  };

  const usable = result?.candidates.filter((c) => c.problems.length === 0) ?? [];
  const scanLabel = scanning ? "discovery.cancel" : result ? "discovery.rescan" : "discovery.scan";
  return (
    <DialogFrame
      id="game-search-dialog"
      title={t("discovery.title")}
      className="game-search"
      portal
      showNotice={false}
      onClose={() => {
        cancel();
        onClose();
      }}
      footer={
        <>
          {(result && result.candidates.length > 0) || hidden ? <p className="muted">{t("discovery.note")}</p> : null}
          <button type="button" className="quiet-button" disabled={scanning || disabled} onClick={() => void manual()}>
            {t("discovery.manual")}
          </button>
        </>
      }
    >
      <section className="search-scope">
        <h3 id="drive-label" tabIndex={-1} ref={driveHeading}>
          {t("discovery.scope")}
        </h3>
        {drives && drives.length > 1 ? <p className="muted">{t("discovery.multiple")}</p> : null}
        {drives === null ? (
          <p>{t("discovery.loading")}</p>
        ) : drives.length === 0 ? (
          <p>{t("discovery.noDrive")}</p>
        ) : (
          <div className="drive-list" role="group" aria-labelledby="drive-label">
            {drives.map((drive) => (
              <button
                key={drive}
                type="button"
                className="drive-toggle"
                aria-pressed={selected.includes(drive)}
                disabled={scanning}
                onClick={() => {
                  setSelected((old) => (old.includes(drive) ? old.filter((d) => d !== drive) : [...old, drive]));
                  setResult(null);
                  setHidden(false);
                  setError("");
                }}
              >
                {drive}
              </button>
            ))}
            <button
              type="button"
              className={scanning || usable.length > 0 ? "secondary-button" : "primary-button"}
              disabled={!scanning && (selected.length === 0 || disabled)}
              onClick={() => (scanning ? cancel() : void scan())}
            >
              {t(scanLabel)}
            </button>
          </div>
        )}
        {!result && !scanning ? <p className="muted">{t("discovery.bounds")}</p> : null}
      </section>
      {remembered && onForget ? (
        <section className="search-remembered">
          <h3>{t("discovery.remembered")}</h3>
          <code className="selectable-text">{remembered}</code>
          <button type="button" className="quiet-button" disabled={scanning} onClick={() => void hide(remembered)}>
            {t("discovery.forget")}
          </button>
        </section>
      ) : null}
      {error ? (
        <p role="alert" className="form-error">
          {t(error)}
        </p>
      ) : null}
      <div role="status" className="search-status">
        {scanning ? <p>{t("discovery.busy")}</p> : null}
        {hidden ? <p className="visually-hidden">{t("discovery.hidden")}</p> : null}
        {result ? (
          <>
            <h3 tabIndex={-1} ref={resultsHeading}>
              {t("discovery.summary", { total: result.candidates.length })}
            </h3>
            <p className="muted">
              {t("discovery.counts", { count: result.visited, usable: usable.length })}
              {result.limited ? ` ${t("discovery.limited")}` : ""}
              {result.skipped > 0 ? ` ${t("discovery.skipped", { count: result.skipped })}` : ""}
            </p>
            {result.candidates.length === 0 ? (
              <>
                <p>{t(hidden ? "discovery.noVisible" : "discovery.empty")}</p>
                <p className="muted">{t("discovery.emptyHint")}</p>
              </>
            ) : null}
          </>
        ) : null}
      </div>
      {result && result.candidates.length > 0 ? (
        <ul className="search-results">
          {result.candidates.map((candidate) => {
            const state = candidate.problems.length > 0 ? "blocked" : candidate.archiveMismatch ? "difference" : "ready";
            const first = candidate.problems[0];
            return (
              <li key={candidate.path} data-result={state}>
                <Icon icon={state === "ready" ? CircleCheck : state === "difference" ? TriangleAlert : CircleAlert} />
                <div>
                  <strong>{t(`discovery.${state}`)}</strong>
                  <code dir="ltr" className="selectable-text">
                    {candidate.path}
                  </code>
                  {first ? (
                    <p>
                      {t(problemKindKey(first.kind))} <code>{first.path}</code>
                    </p>
                  ) : candidate.archiveMismatch ? (
                    <p>{t("discovery.reason")}</p>
                  ) : null}
                  {candidate.problems.length > 1 ? (
                    <details>
                      <summary>{t("discovery.more", { count: candidate.problems.length - 1 })}</summary>
                      <ul>
                        {candidate.problems.slice(1).map((p) => (
                          <li key={p.path}>
                            {t(problemKindKey(p.kind))} <code>{p.path}</code>
                          </li>
                        ))}
                      </ul>
                    </details>
                  ) : null}
                </div>
                <div className="button-row">
                  {state !== "blocked" ? (
                    <button type="button" className={usable.length === 1 ? "primary-button" : "secondary-button"} disabled={disabled} onClick={() => choose(candidate.path, candidate.archiveMismatch)}>
                      {t("discovery.use")}
                    </button>
                  ) : null}
                  <button type="button" className="quiet-button" disabled={disabled} onClick={() => void hide(candidate.path)}>
                    {t("discovery.hide")}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
    </DialogFrame>
  );
}

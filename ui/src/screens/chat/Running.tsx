// What runs right now: the approval card of a held tool call, the running chip and the
// pop-over that lists answering conversations and background processes.
import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import type { BgProcess } from "../../api/types";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { useI18n } from "../../i18n";
import { baseName } from "../../i18n/format";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import type { TranscriptItem } from "../../state/transcript";
import { durationText, toolDisplayName, turnPhase, turns, turnStore } from "../../state/turns";

type ApprovalItem = Extract<TranscriptItem, { kind: "approval" }>;

export function ApprovalCard({ item }: { item: ApprovalItem }) {
  const { t } = useI18n();
  return (
    <div class="ch-approval" data-kind="approval" data-state={item.state}>
      <div class="ch-approval-head">
        <svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
          <path d="M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z" />
          <path d="M10 9.5a2 2 0 1 1 2.8 1.8c-.5.3-.8.7-.8 1.2v.5M12 15.5h.01" />
        </svg>
        <strong>{t("chat.approvalTitle")}</strong>
      </div>
      <p class="ch-approval-summary">{item.summary}</p>
      {item.state === "pending" ? (
        <div class="ch-approval-actions">
          <button type="button" class="btn-primary" onClick={() => void app.answerApproval(item.id, true)}>
            {t("chat.approve")}
          </button>
          <button type="button" class="ch-btn" onClick={() => void app.answerApproval(item.id, false)}>
            {t("chat.deny")}
          </button>
        </div>
      ) : (
        <p class={`ch-approval-state is-${item.state}`}>{item.state === "approved" ? t("chat.approved") : t("chat.denied")}</p>
      )}
    </div>
  );
}

function useClock(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [on]);
  return now;
}

function TurnRow({ sessionId, now }: { sessionId: string; now: number }) {
  const { t } = useI18n();
  const session = useStore(appStore, (s) => s.sessions).find((x) => x.id === sessionId);
  const agents = useStore(appStore, (s) => s.agents);
  const status = useStore(turnStore, (s) => s.turns)[sessionId];
  const agent = session ? agents.find((a) => a.id === session.agentId) : undefined;
  const phase = turnPhase(status, now);
  let line: string;
  switch (phase) {
    case "tool": {
      const tool = [toolDisplayName(status!.tool!.name), status!.tool!.summary].filter(Boolean).join(" · ");
      line = t("running.tool", { tool, time: durationText(now - status!.tool!.since) });
      break;
    }
    case "stalled":
      line = t("running.stalled", { time: durationText(now - status!.lastAt) });
      break;
    case "thinking":
      line = t("running.thinking");
      break;
    case "approval":
      line = t("running.approval");
      break;
    default:
      line = t("running.unknown");
  }
  const detail: string[] = [];
  if (status?.startedAt != null) detail.push(t("running.elapsed", { time: durationText(now - status.startedAt) }));
  if (status) detail.push(t("running.lastActivity", { time: durationText(now - status.lastAt) }));
  const open = () => void app.openSession(sessionId);
  const stop = () => commands.cancel(sessionId).catch(showError);
  return (
    <li class="rn-row" data-session={sessionId}>
      {agent && session ? <AgentAvatar agent={agent} size="xs" state="thinking" live /> : <span class="rn-pulse" />}
      <button type="button" class="rn-open" title={t("running.open")} onClick={open}>
        <span class="rn-title">{session?.title || agent?.name || t("running.untitled")}</span>
        <span class={`rn-state is-${phase}`}>
          {phase === "stalled" && <span aria-hidden="true">⚠ </span>}
          {line}
        </span>
        {detail.length > 0 && <span class="rn-detail">{detail.join(" · ")}</span>}
      </button>
      <button type="button" class="rn-pill" onClick={() => void stop()}>
        {t("running.stopTurn")}
      </button>
    </li>
  );
}

const POLL_MS = 2000;

function ProcRow({ proc, now }: { proc: BgProcess; now: number }) {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const [output, setOutput] = useState<string | null>(null);
  const sessions = useStore(appStore, (s) => s.sessions);
  const box = useRef<HTMLPreElement>(null);

  useEffect(() => {
    if (!shown) {
      setOutput(null);
      return;
    }
    let live = true;
    const read = () =>
      commands.bgOutput(proc.id).then(
        (text) => live && setOutput(typeof text === "string" ? text : ""),
        () => live && setOutput(""),
      );
    void read();
    const id = proc.running ? setInterval(read, POLL_MS) : undefined;
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [shown, proc.id, proc.running]);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [output]);

  const dot = proc.running ? "is-running" : proc.exitCode === 0 ? "is-neutral" : "is-danger";
  const state = proc.running
    ? t("running.procRunning", { time: durationText(now - proc.startedAt) })
    : t("running.procExited", {
        code: proc.exitCode ?? -1,
        time: durationText(proc.endedAt == null ? 0 : now - proc.endedAt),
      });
  const title = sessions.find((s) => s.id === proc.sessionId)?.title;
  const detail = [title, proc.cwd ? baseName(proc.cwd) : ""].filter(Boolean).join(" · ");
  return (
    <li class="rn-proc" data-proc={String(proc.id)}>
      <span class={`rn-dot ${dot}`} />
      <div class="rn-proc-main">
        <button type="button" class="rn-proc-line" aria-expanded={shown} title={proc.command} onClick={() => setShown((v) => !v)}>
          <span class="rn-chevron" aria-hidden="true">{shown ? "▾" : "▸"}</span>
          <code class="rn-cmd">{proc.command}</code>
        </button>
        <span class={`rn-state ${proc.running || proc.exitCode === 0 ? "is-thinking" : "is-danger"}`}>{state}</span>
        {detail && <span class="rn-detail">{detail}</span>}
        {shown && (
          <pre class="rn-output" ref={box}>
            {output === null ? t("running.loading") : output.trim() ? output : t("running.noOutput")}
          </pre>
        )}
      </div>
      {proc.running ? (
        <button type="button" class="rn-pill" onClick={() => void turns.kill(proc.id)}>
          {t("running.stopProc")}
        </button>
      ) : (
        <button type="button" class="rn-x" aria-label={t("running.dismiss")} title={t("running.dismiss")} onClick={() => void turns.dismiss(proc.id)}>
          ×
        </button>
      )}
    </li>
  );
}

export function RunningPanel({ onClose, align }: { onClose: () => void; align: "left" | "right" }) {
  const { t } = useI18n();
  const running = useStore(appStore, (s) => s.running);
  const procs = useStore(turnStore, (s) => s.procs);
  const now = useClock(true);
  return (
    <div class={`rn-panel is-${align}`} role="dialog" aria-label={t("running.title")}>
      <div class="rn-head">
        <strong>{t("running.title")}</strong>
        <button type="button" class="rn-x" aria-label={t("running.close")} title={t("running.close")} onClick={onClose}>
          ×
        </button>
      </div>
      <div class="rn-list">
        {running.length === 0 && procs.length === 0 && (
          <EmptyState scene="deploy" size="sm" align="center" title={t("running.empty")} />
        )}
        {running.length > 0 && (
          <>
            <h3 class="rn-h">{t("running.turns")}</h3>
            <ul>
              {running.map((id) => (
                <TurnRow key={id} sessionId={id} now={now} />
              ))}
            </ul>
          </>
        )}
        {procs.length > 0 && (
          <>
            <h3 class="rn-h">{t("running.procs")}</h3>
            <ul>
              {procs.map((p) => (
                <ProcRow key={String(p.id)} proc={p} now={now} />
              ))}
            </ul>
          </>
        )}
        <p class="rn-note">{t("running.cliNote")}</p>
      </div>
    </div>
  );
}

// The pill that opens the panel; each place that shows one keeps its own open state.
export function RunningChip({ align = "right" }: { align?: "left" | "right" }) {
  const { t } = useI18n();
  const sessionsRunning = useStore(appStore, (s) => s.running.length);
  const procs = useStore(turnStore, (s) => s.procs);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const runningCount = sessionsRunning + procs.filter((p) => p.running).length;
  const total = sessionsRunning + procs.length;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (total === 0 && !open) return null;
  return (
    <div class={`rn-chip-wrap is-${align}`} ref={root}>
      <button type="button" class={`rn-chip${runningCount > 0 ? "" : " is-done"}`} aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {runningCount > 0 ? <span class="rn-pulse" /> : <span aria-hidden="true">›_</span>}
        {runningCount > 0 ? t("running.chip", { n: runningCount }) : t("running.chipDone", { n: total })}
      </button>
      {open && <RunningPanel align={align} onClose={() => setOpen(false)} />}
    </div>
  );
}

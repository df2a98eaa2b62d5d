// The column at the right of the chat screen: who answers, the engines in request order
// and what became of each, the files the tools changed, and what the conversation cost.
import type { Agent, Session } from "../../api/types";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { engineStatus, firstReadyEngine, type ReadinessInput } from "../../engines/readiness";
import { useReadiness } from "../../engines/useReadiness";
import { useI18n } from "../../i18n";
import { baseName, formatCompact, formatCredits } from "../../i18n/format";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { app, appStore, type EngineRun, type Usage } from "../../state/app";
import type { TranscriptItem } from "../../state/transcript";
import { changedFiles, type ToolItem } from "./tools";
import "./details-panel.css";
import { OfficeMini } from "../office/OfficePanel";

// The agent of the last speaker item, else the screen's current agent.
export function shownAgent(items: readonly TranscriptItem[], agents: readonly Agent[], current: Agent | null): Agent | null {
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i]!;
    if (it.kind === "speaker") {
      const found = agents.find((a) => a.id === it.agentId);
      if (found) return found;
      break;
    }
  }
  return current;
}

// The engine of the current run when it is this agent's; else the first ready one of its
// priority; undefined while readiness is unknown, null when none is ready.
export function currentEngine(agent: Agent, run: EngineRun | undefined, input: ReadinessInput): string | null | undefined {
  if (run && run.agentId === agent.id && run.engine) return run.engine;
  if (!input.engines) return undefined;
  return firstReadyEngine((agent.priority as string[]) ?? [], input) ?? null;
}

export interface EngineRow {
  engine: string;
  current: boolean;
  state: string; // dictionary key
  warn: boolean;
  reason: string | null;
}

export function engineRows(agent: Agent, current: string | null | undefined, run: EngineRun | undefined, running: boolean, input: ReadinessInput): EngineRow[] {
  const skipped = run && run.agentId === agent.id ? run.skipped : [];
  return ((agent.priority as string[]) ?? []).map((engine) => {
    const status = engineStatus(engine, input);
    const skip = skipped.find((s) => s.engine === engine);
    if (engine === current) {
      return { engine, current: true, state: running ? "details.answering" : "engine.ready", warn: false, reason: null };
    }
    if (skip && status === "ready") return { engine, current: false, state: "details.skipped", warn: true, reason: skip.reason };
    return { engine, current: false, state: `engine.${status}`, warn: status !== "ready", reason: skip?.reason ?? null };
  });
}

function Credits({ usage }: { usage: Usage | undefined }) {
  const { t, intlLocale } = useI18n();
  const account = useStore(appStore, (s) => s.account);
  const remaining = (account?.credits as { remaining?: unknown } | undefined)?.remaining;
  const left = typeof remaining === "number" ? remaining : null;
  if (usage && usage.credits != null) {
    const total = usage.credits + (left ?? 0);
    const share = left !== null && total > 0 ? Math.max(2, (usage.credits / total) * 100) : 0;
    return (
      <div class="dp-credits">
        <div class="dp-amount">{formatCredits(usage.credits, intlLocale)}</div>
        <div class="dp-bar">
          <span style={{ width: `${share}%` }} />
        </div>
        {left !== null && <div class="dp-faint">{t("details.balance", { balance: formatCredits(left, intlLocale) })}</div>}
      </div>
    );
  }
  if (usage) {
    return <div class="dp-faint">{t("chat.usage", { input: formatCompact(usage.inputTokens, intlLocale), output: formatCompact(usage.outputTokens, intlLocale) })}</div>;
  }
  return <EmptyState scene="analytics" size="xs" title={t("details.noUsage")} />;
}

export function DetailsPanel({ session, items, current }: { session: Session; items: readonly TranscriptItem[]; current: Agent | null }) {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const running = useStore(appStore, (s) => s.running.includes(session.id));
  const run = useStore(appStore, (s) => s.engineRun[session.id]);
  const usage = useStore(appStore, (s) => s.usage[session.id]);
  const input = useReadiness();
  const agent = shownAgent(items, agents, current);
  if (!agent) return null;
  const engine = currentEngine(agent, run, input);
  const rows = engineRows(agent, engine, run, running, input);
  const files = changedFiles(items.filter((i): i is ToolItem => i.kind === "tool"));
  const status = running
    ? t("details.working")
    : engine === undefined
      ? t("chat.checkingEngine")
      : engine
        ? t("chat.answersWith", { engine: t(`engine.${engine}`) })
        : t("chat.noReadyEngine");

  return (
    <aside class="dp" aria-label={t("chat.showDetails")}>
      <OfficeMini agentId={agent.id} />
      <div class="dp-agent">
        <AgentAvatar agent={agent} size="lg" state={running ? "thinking" : undefined} />
        <button type="button" class="dp-name" title={t("agents.edit")} onClick={() => app.editAgent(agent.id)}>
          <bdi>{agent.name}</bdi>
        </button>
        <div class="dp-status">{status}</div>
      </div>
      <section class="dp-section">
        <h3>{t("details.order")}</h3>
        <ol class="dp-order">
          {rows.map((r) => (
            <li key={r.engine} class={r.current ? "is-current" : undefined} data-engine={r.engine}>
              <span class="dp-node" aria-hidden="true" />
              <span class="dp-engine">{t(`engine.${r.engine}`)}</span>
              <span class={`dp-state${r.warn ? " is-warn" : ""}`} title={r.reason ?? undefined}>
                {t(r.state)}
              </span>
            </li>
          ))}
        </ol>
      </section>
      <section class="dp-section">
        <h3>{t("details.files")}</h3>
        {files.length === 0 ? (
          <EmptyState scene="files" size="xs" title={t("details.noFiles")} />
        ) : (
          <ul class="dp-files">
            {files.map((f) => (
              <li key={f} title={f}>
                {baseName(f)}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section class="dp-section">
        <h3>{t("details.credits")}</h3>
        <Credits usage={usage} />
      </section>
    </aside>
  );
}

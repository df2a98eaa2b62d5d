// The chat view: header, then the new-conversation screen or the transcript, then the
// composer.
import type { Agent, Session } from "../../api/types";
import { suggest } from "../../api/events";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { answeringEngine } from "../../engines/readiness";
import { ServicesBanner } from "../../engines/ServicesBanner";
import { useReadiness } from "../../engines/useReadiness";
import { useI18n } from "../../i18n";
import { baseName } from "../../i18n/format";
import { isolated } from "../../i18n/isolate";
import { useStore } from "../../lib/store";
import { openDialog } from "../../shell";
import { app, appStore } from "../../state/app";
import { shownItems } from "../../state/transcript";
import { panelStore, togglePanel } from "../../theme/theme";
import { Composer } from "./Composer";
import { DetailsPanel } from "./DetailsPanel";
import { Transcript } from "./Transcript";
import "./chat.css";

// The agent the screen speaks for: the session's, else the selected one, else the first.
export function currentAgent(agents: Agent[], session: Session | null, agentId: string | null): Agent | null {
  return (
    agents.find((a) => a.id === session?.agentId) ?? agents.find((a) => a.id === agentId) ?? agents[0] ?? null
  );
}

function PanelIcon({ side }: { side: "left" | "right" }) {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
      <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
      <path d={side === "left" ? "M9 4.5v15" : "M15 4.5v15"} />
    </svg>
  );
}

function ChatHeader({ session, withDetails, running }: { session: Session | null; withDetails: boolean; running: boolean }) {
  const { t } = useI18n();
  const panels = useStore(panelStore, (s) => s);
  const connector = useStore(appStore, (s) => s.connector);
  const config = useStore(appStore, (s) => s.config);
  const workdir = typeof session?.workdir === "string" && session.workdir ? session.workdir : "";
  const chooseFolder = async () => {
    if (!session) return;
    let chosen: unknown = null;
    try {
      chosen = await openDialog({ directory: true, multiple: false });
    } catch {
      return;
    }
    if (typeof chosen === "string") void app.updateSession(session.id, { workdir: chosen });
  };
  const sessionsLabel = panels.sessions ? t("chat.hideSessions") : t("chat.showSessions");
  const detailsLabel = panels.details ? t("chat.hideDetails") : t("chat.showDetails");
  return (
    <header class="ch-header" data-shell-drag-region>
      <button type="button" class="ch-icon" aria-pressed={panels.sessions} aria-label={sessionsLabel} title={sessionsLabel} onClick={() => togglePanel("sessions")}>
        <PanelIcon side="left" />
      </button>
      <h1 class="ch-title" dir={session ? "auto" : undefined}>{session ? session.title : t("chat.newConversation")}</h1>
      {session && (
        <>
          <button type="button" class="ch-chip" title={workdir || t("chat.agentFolder")} disabled={running} onClick={() => void chooseFolder()}>
            <svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
              <path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" />
            </svg>
            <span>{workdir ? baseName(workdir) : t("chat.agentFolder")}</span>
          </button>
          {workdir && (
            <button
              type="button"
              class="ch-icon is-small"
              aria-label={t("chat.clearFolder")}
              title={t("chat.clearFolder")}
              disabled={running}
              onClick={() => void app.updateSession(session.id, { workdir: "" })}
            >
              ×
            </button>
          )}
        </>
      )}
      <span class="ch-gap" />
      {connector?.connected === true && config?.connectorEnabled === true && (
        <span class="ch-badge">
          <span aria-hidden="true">⌁</span> {t("chat.connectorOn")}
        </span>
      )}
      {withDetails && (
        <button type="button" class="ch-icon" aria-pressed={panels.details} aria-label={detailsLabel} title={detailsLabel} onClick={() => togglePanel("details")}>
          <PanelIcon side="right" />
        </button>
      )}
    </header>
  );
}

const SUGGESTIONS = ["chat.suggest1", "chat.suggest2", "chat.suggest3", "chat.suggest4"];

function NewConversation({ agent, agents }: { agent: Agent | null; agents: Agent[] }) {
  const { t } = useI18n();
  const readiness = useReadiness();
  const engine = agent ? answeringEngine((agent.priority as string[]) ?? [], readiness) : null;
  return (
    <div class="ch-new">
      {agent && <AgentAvatar agent={agent} size="hero" live />}
      <h2 class="ch-new-title">{t("chat.newTitle")}</h2>
      {agent && (
        <p class="ch-new-status">
          {engine === undefined
            ? t("chat.checkingEngine")
            : engine
              ? isolated(t("chat.answersVia"), { name: agent.name, engine: t(`engine.${engine}`) })
              : isolated(t("chat.agentNoEngine"), { name: agent.name })}
          {" · "}
          <button type="button" class="ch-link" onClick={() => app.editAgent(agent.id)}>
            {t("agents.edit")}
          </button>
        </p>
      )}
      {agents.length > 1 && (
        <div class="ch-to" role="radiogroup" aria-label={t("chat.to")}>
          {agents.map((a) => (
            <button key={a.id} type="button" role="radio" aria-checked={a.id === agent?.id} class="ch-to-pill" onClick={() => app.selectAgent(a.id)}>
              <AgentAvatar agent={a} size="xs" />
              <bdi>{a.name}</bdi>
            </button>
          ))}
        </div>
      )}
      <ServicesBanner />
      <div class="ch-suggest">
        {SUGGESTIONS.map((k) => (
          <button key={k} type="button" class="ch-suggest-chip" onClick={() => suggest(t(k))}>
            {t(k)}
          </button>
        ))}
      </div>
    </div>
  );
}

function Loading() {
  const { t } = useI18n();
  return (
    <p class="ch-loading" role="status">
      <span class="ch-spinner" aria-hidden="true" />
      {t("common.loading")}
    </p>
  );
}

export function ChatScreen() {
  const agents = useStore(appStore, (s) => s.agents);
  const sessions = useStore(appStore, (s) => s.sessions);
  const activeId = useStore(appStore, (s) => s.activeId);
  const agentId = useStore(appStore, (s) => s.agentId);
  const stored = useStore(appStore, (s) => s.stored);
  const reading = useStore(appStore, (s) => s.reading);
  const live = useStore(appStore, (s) => s.live);
  const liveTurns = useStore(appStore, (s) => s.liveTurns);
  const runningIds = useStore(appStore, (s) => s.running);
  const usage = useStore(appStore, (s) => s.usage);

  const session = sessions.find((s) => s.id === activeId) ?? null;
  const agent = currentAgent(agents, session, agentId);
  const items = session ? shownItems(stored[session.id] ?? [], live[session.id] ?? [], session.id in liveTurns) : [];
  const running = !!session && runningIds.includes(session.id);
  const showTranscript = !!session && items.length > 0;
  // A conversation whose messages have not come yet is not a new one.
  const loading = !!session && !showTranscript && !(session.id in stored) && reading.includes(session.id);
  const detailsShown = useStore(panelStore, (s) => s.details);

  return (
    <section class="vt-screen ch" data-screen="chat">
      <ChatHeader session={session} withDetails={showTranscript} running={running} />
      <div class="ch-body">
        <div class="ch-main">
          {showTranscript ? (
            <Transcript session={session!} items={items} agents={agents} agent={agent} running={running} usage={usage[session!.id]} />
          ) : loading ? (
            <div class="ch-transcript">
              <Loading />
            </div>
          ) : (
            <div class="ch-transcript">
              <NewConversation agent={agent} agents={agents} />
            </div>
          )}
          <Composer session={session} agent={agent} />
        </div>
        {showTranscript && detailsShown && <DetailsPanel session={session!} items={items} current={agent} />}
      </div>
    </section>
  );
}

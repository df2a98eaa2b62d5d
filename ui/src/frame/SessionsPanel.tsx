import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { commands } from "../api/client";
import type { Agent, Session } from "../api/types";
import { AgentAvatar } from "../avatar/AgentAvatar";
import { useI18n } from "../i18n";
import { dayGroup, formatCredits, type DayGroup } from "../i18n/format";
import { EmptyState } from "../illustrations/EmptyState";
import { useStore } from "../lib/store";
import { RunningChip } from "../screens/chat/Running";
import { app, appStore } from "../state/app";
import { useBotStatus } from "../state/bots";
import { AgentStrip } from "./AgentStrip";
import "./sessions-panel.css";
import { askConfirm } from "./ConfirmDialog";

export interface SearchHit {
  sessionId: string;
  sessionTitle: string;
  role: string;
  snippet: string;
  createdAt: number;
}

export const SEARCH_DELAY_MS = 250;
const GROUPS: readonly DayGroup[] = ["today", "yesterday", "week", "older"];
const GROUP_KEY: Record<DayGroup, string> = {
  today: "nav.today",
  yesterday: "nav.yesterday",
  week: "nav.week",
  older: "nav.older",
};

// The sessions under their date headings, in the order given; empty groups are left out.
export function groupSessions(sessions: readonly Session[], now: number): { group: DayGroup; sessions: Session[] }[] {
  const by = new Map<DayGroup, Session[]>();
  for (const s of sessions) {
    const g = dayGroup(Number(s.updatedAt), now);
    by.set(g, [...(by.get(g) ?? []), s]);
  }
  return GROUPS.filter((g) => by.has(g)).map((g) => ({ group: g, sessions: by.get(g)! }));
}

// Debounced full-text search: the trimmed text 250 ms after the last change; an empty text
// clears the results at once; a failure reads as no matches.
function useSearch(query: string): SearchHit[] | null {
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  // A layout effect, so the delay counts from the change itself.
  useLayoutEffect(() => {
    const q = query.trim();
    if (!q) {
      setHits(null);
      return;
    }
    let alive = true;
    const timer = setTimeout(() => {
      commands.search(q).then(
        (v) => alive && setHits(Array.isArray(v) ? (v as SearchHit[]) : []),
        () => alive && setHits([]),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [query]);
  return hits;
}

function OriginMark({ origin }: { origin: string }) {
  const { t } = useI18n();
  if (origin === "desktop") return null;
  if (origin === "remote") {
    return (
      <span class="sp-pill">
        <span aria-hidden="true">⌁</span>
        {t("origin.remote")}
      </span>
    );
  }
  const label = t(`origin.${origin}`);
  return (
    <span class="sp-origin" data-origin={origin} role="img" aria-label={label} title={label}>
      {ORIGIN_GLYPH[origin] ?? "•"}
    </span>
  );
}

const ORIGIN_GLYPH: Record<string, string> = {
  telegram: "✈",
  discord: "◆",
  slack: "#",
  signal: "◉",
  email: "✉",
  cron: "⏱",
};

// Hours and minutes for today, else the abbreviated month and the day.
export function timeLabel(at: number, intl: string, now: number): string | null {
  if (!Number.isFinite(at)) return null;
  const today = dayGroup(at, now) === "today";
  const options: Intl.DateTimeFormatOptions = today ? { hour: "2-digit", minute: "2-digit" } : { month: "short", day: "numeric" };
  return new Intl.DateTimeFormat(intl, options).format(new Date(at));
}

function SessionRow({ session, agent, active, running }: { session: Session; agent: Agent | undefined; active: boolean; running: boolean }) {
  const { t, intlLocale } = useI18n();
  const when = timeLabel(Number(session.updatedAt), intlLocale, Date.now());
  // The name and the time each keep their own direction: a name in a right-to-left script
  // must not carry the time into itself.
  const parts = running ? [t("nav.running")] : [agent?.name, when].filter((p): p is string => !!p);
  const remove = async () => {
    if (await askConfirm(t("nav.deleteConfirm"), { danger: true })) void app.deleteSession(session.id);
  };
  return (
    <div class="sp-row" aria-current={active ? "true" : undefined} data-session-id={session.id}>
      <button type="button" class="vt-session sp-open" onClick={() => void app.openSession(session.id)}>
        {agent ? <AgentAvatar agent={agent} size="sm" state={running ? "thinking" : undefined} /> : <span class="sp-gone" />}
        <span class="sp-text">
          <span class="sp-title" dir="auto">{session.title || t("chat.newChat")}</span>
          <span class="sp-sub">
            <OriginMark origin={String(session.origin ?? "desktop")} />
            {parts.length > 0 && (
              <span class="sp-detail">
                {parts.map((p, i) => (
                  <>
                    {i > 0 && " · "}
                    <bdi>{p}</bdi>
                  </>
                ))}
              </span>
            )}
          </span>
        </span>
      </button>
      <button type="button" class="sp-delete" aria-label={t("nav.delete")} title={t("nav.delete")} onClick={remove}>
        <svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
          <path d="M5 7h14M10 7V5h4v2M7 7l1 12h8l1-12" />
        </svg>
      </button>
    </div>
  );
}

function Footer() {
  const { t, intlLocale } = useI18n();
  const bots = useBotStatus();
  const account = useStore(appStore, (s) => s.account);
  const names = bots.filter((b) => b.running).map((b) => t(`origin.${b.platform}`));
  const credits = (account?.credits as { remaining?: unknown } | undefined)?.remaining;
  const parts: ComponentChildren[] = [];
  if (names.length) {
    parts.push(
      <span key="bots">
        <span class="sp-dot" aria-hidden="true" />
        {t("nav.botsRunning", { names: names.join(", ") })}
      </span>,
    );
  }
  if (typeof credits === "number") parts.push(<span key="cr">{t("nav.creditsShort", { credits: formatCredits(credits, intlLocale) })}</span>);
  if (!parts.length) return null;
  return (
    <div class="sp-footer">
      {parts.flatMap((p, i) => (i ? [<span key={`s${i}`}> · </span>, p] : [p]))}
    </div>
  );
}

// The conversation column: new-conversation button, agent strip, search, the date groups
// (or the search hits), the running chip and the footer.
export function SessionsPanel() {
  const { t } = useI18n();
  const sessions = useStore(appStore, (s) => s.sessions);
  const activeId = useStore(appStore, (s) => s.activeId);
  const view = useStore(appStore, (s) => s.view);
  const running = useStore(appStore, (s) => s.running);
  const agents = useStore(appStore, (s) => s.agents);
  const agentId = useStore(appStore, (s) => s.agentId);
  const [query, setQuery] = useState("");
  const hits = useSearch(query);
  const box = useRef<HTMLInputElement>(null);
  const groups = useMemo(() => groupSessions(sessions, Date.now()), [sessions]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        box.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const newLabel = t("nav.newSession");
  const openHit = (id: string) => {
    setQuery("");
    void app.openSession(id);
  };
  const agentOf = (s: Session) => agents.find((a) => a.id === s.agentId);

  return (
    <aside class="vt-sessions sp" aria-label={t("nav.sessions")}>
      <div class="sp-head" data-shell-drag-region>
        <span class="sp-heading">{t("nav.chat")}</span>
        <button
          type="button"
          class="sp-new"
          aria-label={newLabel}
          title={`${newLabel} (Ctrl+N)`}
          disabled={agents.length === 0}
          onClick={() => {
            const id = agentId ?? agents[0]?.id;
            if (id) app.selectAgent(id);
          }}
        >
          +
        </button>
      </div>
      <AgentStrip />
      <div class="sp-search">
        <input
          ref={box}
          type="search"
          value={query}
          placeholder={t("nav.search")}
          aria-label={t("nav.search")}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        />
        {query ? (
          <button type="button" class="sp-clear" aria-label={t("common.close")} title={t("common.close")} onClick={() => setQuery("")}>
            ×
          </button>
        ) : (
          <kbd class="sp-hint">Ctrl K</kbd>
        )}
      </div>
      <div class="sp-list">
        {hits ? (
          hits.length === 0 ? (
            <EmptyState scene="search" size="sm" title={t("nav.noResults")} />
          ) : (
            <ul class="sp-hits" aria-label={t("nav.search")}>
              {hits.map((h, i) => (
                <li key={`${h.sessionId}-${i}`}>
                  <button type="button" class="sp-hit" onClick={() => openHit(h.sessionId)}>
                    <span class="sp-title" dir="auto">{h.sessionTitle || t("chat.newChat")}</span>
                    <span class="sp-snippet" dir="auto">{h.snippet}</span>
                  </button>
                </li>
              ))}
            </ul>
          )
        ) : sessions.length === 0 ? (
          agents.length > 0 && <EmptyState scene="inbox" size="xs" title={t("nav.noSessions")} />
        ) : (
          groups.map((g) => (
            <section key={g.group} class="sp-group" data-group={g.group}>
              <h3 class="sp-group-head">{t(GROUP_KEY[g.group])}</h3>
              {g.sessions.map((s) => (
                <SessionRow key={s.id} session={s} agent={agentOf(s)} active={view === "chat" && s.id === activeId} running={running.includes(s.id)} />
              ))}
            </section>
          ))
        )}
      </div>
      <div class="sp-running">
        <RunningChip align="left" />
      </div>
      <Footer />
    </aside>
  );
}

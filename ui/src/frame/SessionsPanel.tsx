import { useI18n } from "../i18n";
import { EmptyState } from "../illustrations/EmptyState";
import { useStore } from "../lib/store";
import { app, appStore } from "../state/app";
import { AgentStrip } from "./AgentStrip";

// The conversation list beside the main panel; its search, grouping and menus come with
// the sessions screen.
export function SessionsPanel() {
  const { t } = useI18n();
  const sessions = useStore(appStore, (s) => s.sessions);
  const activeId = useStore(appStore, (s) => s.activeId);
  return (
    <aside class="vt-sessions" aria-label={t("nav.sessions")}>
      <div class="vt-sessions-head">{t("nav.sessions")}</div>
      <AgentStrip />
      {sessions.length === 0 ? (
        <EmptyState scene="inbox" size="xs" title={t("nav.noSessions")} />
      ) : (
        sessions.map((s) => (
          <button
            type="button"
            key={s.id}
            class="vt-session"
            aria-current={s.id === activeId ? "true" : undefined}
            onClick={() => void app.openSession(s.id)}
          >
            {s.title || t("chat.newChat")}
          </button>
        ))
      )}
    </aside>
  );
}

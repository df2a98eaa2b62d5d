import { useState } from "preact/hooks";
import { AgentAvatar } from "../avatar/AgentAvatar";
import { useI18n } from "../i18n";
import { useStore } from "../lib/store";
import { activeSession, app, appStore, type AppState } from "../state/app";
import { moveItem } from "../screens/agent/form";
import "./agent-strip.css";

// The agent whose tile is marked: the one being edited, else the open conversation's,
// else the selected one.
export function markedAgent(s: AppState): string | null {
  if (s.view === "agent") return s.editing && s.editing !== "new" ? s.editing : null;
  return activeSession(s)?.agentId ?? s.agentId;
}

// The agents as tiles: pick with a click, edit with a double click, drag to reorder, and
// a last tile to add one.
export function AgentStrip() {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const marked = useStore(appStore, markedAgent);
  const busy = useStore(appStore, (s) => {
    const ids = new Set<string>();
    for (const sess of s.sessions) if (sess.agentId && s.running.includes(sess.id)) ids.add(sess.agentId);
    return [...ids].sort().join(",");
  });
  const [dragging, setDragging] = useState<number | null>(null);
  if (agents.length === 0) return null;
  const running = new Set(busy.split(",").filter(Boolean));

  const drop = (to: number) => {
    const from = dragging;
    setDragging(null);
    if (from === null || from === to) return;
    void app.reorderAgents(moveItem(agents, from, to).map((a) => a.id));
  };

  return (
    <div class="vt-strip" role="list" aria-label={t("nav.agents")} data-no-window-drag>
      {agents.map((a, i) => (
        <button
          type="button"
          role="listitem"
          key={a.id}
          class={`vt-strip-tile${a.id === marked ? " vt-strip-on" : ""}`}
          data-agent={a.id}
          title={typeof a.description === "string" && a.description ? a.description : a.name}
          aria-current={a.id === marked ? "true" : undefined}
          draggable
          onClick={() => app.selectAgent(a.id)}
          onDblClick={() => app.editAgent(a.id)}
          onDragStart={(e) => {
            setDragging(i);
            if (e.dataTransfer) {
              e.dataTransfer.effectAllowed = "move";
              e.dataTransfer.setData("text/plain", a.id);
            }
          }}
          onDragOver={(e) => dragging !== null && e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            drop(i);
          }}
          onDragEnd={() => setDragging(null)}
        >
          <AgentAvatar agent={a} size="md" live={running.has(a.id)} />
          <span class="vt-strip-name" dir="auto">{a.name}</span>
        </button>
      ))}
      <button type="button" role="listitem" class="vt-strip-tile vt-strip-add" onClick={() => app.editAgent("new")}>
        <span class="vt-strip-plus" aria-hidden="true">
          +
        </span>
        <span class="vt-strip-name">{t("nav.addAgent")}</span>
      </button>
    </div>
  );
}

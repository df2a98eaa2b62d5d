// The framed office with its state chips, its hint, or the empty state without agents.
import { useI18n } from "../../i18n";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import type { OfficeState } from "./characters";
import { OfficeView } from "./OfficeView";
import { officeStatesStore } from "./simulation";

const ORDER: OfficeState[] = ["working", "thinking", "waiting", "idle"];

export function OfficePanel({ editing = false }: { editing?: boolean }) {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const states = useStore(officeStatesStore, (s) => s.states);
  const count = (st: OfficeState) => agents.filter((a) => (states[a.id] ?? "idle") === st).length;
  return (
    <div class={`op${editing ? " op-editing" : ""}`}>
      <OfficeView editing={editing} />
      {agents.length > 0 && (
        <div class="op-chips">
          {ORDER.map((st) => (
            <span key={st} class="op-chip" data-state={st}>
              <span class={`ov-dot ov-dot-${st}`} />
              {t(`office.state.${st}`)}
              <b class="op-count">{count(st)}</b>
            </span>
          ))}
        </div>
      )}
      <div class="op-hint">{t(editing ? "office.editingHint" : "office.hint")}</div>
      {agents.length === 0 && (
        <div class="op-empty">
          <EmptyState
            scene="projects"
            size="sm"
            align="center"
            title={t("office.emptyTitle")}
            description={t("office.emptyIntro")}
            action={
              <button type="button" class="btn-primary" onClick={() => app.editAgent("new")}>
                {t("office.create")}
              </button>
            }
          />
        </div>
      )}
    </div>
  );
}

// The office small in the chat details panel, focused on one agent.
export function OfficeMini({ agentId }: { agentId: string }) {
  const { t } = useI18n();
  const open = () => app.setView("monitor");
  return (
    <div class="om">
      <OfficeView mini focused={agentId} onOpen={open} className="om-view" />
      <button type="button" class="om-link" onClick={open}>
        {t("office.openFull")}
      </button>
    </div>
  );
}

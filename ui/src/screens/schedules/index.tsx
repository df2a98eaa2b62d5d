// The Schedules screen: the recurring tasks the back end runs by itself, with a card to
// create one and, per row, switching, running at once and deleting.
import { useEffect, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import type { Agent } from "../../api/types";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { useI18n } from "../../i18n";
import { EmptyState } from "../../illustrations/EmptyState";
import { useOnce } from "../../lib/once";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { appStore } from "../../state/app";
import { useUnsaved } from "../../state/unsaved";
import { LineIcon } from "../skills/icons";
import { CalendarClockIcon, PlayIcon } from "./icons";
import { TimeField } from "./TimeField";
import {
  canSave,
  DELIVER_KINDS,
  describeSchedule,
  hasDay,
  KINDS,
  newDraft,
  resultsComeAsNotifications,
  rowAgent,
  statusLine,
  toggleDay,
  WEEKDAYS,
  type KnownChat,
  type Schedule,
  type ScheduleDraft,
} from "./rules";
import "../skills/controls.css";
import "./schedules.css";
import { askConfirm } from "../../frame/ConfirmDialog";

const KIND_LABEL: Record<(typeof KINDS)[number], string> = {
  interval: "schedules.interval",
  daily: "schedules.daily",
  weekly: "schedules.weekly",
};

function Editor({
  draft,
  agents,
  chats,
  onChange,
  onCancel,
  onSave,
}: {
  draft: ScheduleDraft;
  agents: Agent[];
  chats: KnownChat[];
  onChange: (d: ScheduleDraft) => void;
  onCancel: () => void;
  onSave: () => Promise<void>;
}) {
  const { t } = useI18n();
  const [saving, pressSave] = useOnce(onSave);
  const set = (patch: Partial<ScheduleDraft>) => onChange({ ...draft, ...patch });
  const shownAgent = draft.agentId ?? agents[0]?.id ?? "";
  const deliverLabel = DELIVER_KINDS.find((d) => d.kind === draft.deliver.kind)?.label;
  return (
    <section class="sch-card sch-editor" aria-label={t("schedules.new")}>
      <div class="sch-grid sch-grid-2">
        <div class="sch-field">
          <label class="sch-label" for="sch-name">{t("schedules.name")}</label>
          <input
            id="sch-name"
            class="sk-input"
            maxLength={80}
            value={draft.name}
            onInput={(e) => set({ name: e.currentTarget.value })}
          />
        </div>
        <div class="sch-field">
          <label class="sch-label" for="sch-agent">{t("schedules.agent")}</label>
          <select id="sch-agent" class="sk-input" value={shownAgent} onChange={(e) => set({ agentId: e.currentTarget.value || null })}>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div class="sch-field">
        <label class="sch-label" for="sch-prompt">{t("schedules.prompt")}</label>
        <textarea
          id="sch-prompt"
          class="sk-input sch-prompt-input"
          rows={3}
          placeholder={t("schedules.promptPlaceholder")}
          value={draft.prompt}
          onInput={(e) => set({ prompt: e.currentTarget.value })}
        />
      </div>
      <div class="sch-grid sch-grid-3">
        <div class="sch-field">
          <label class="sch-label" for="sch-repeat">{t("schedules.repeat")}</label>
          <select
            id="sch-repeat"
            class="sk-input"
            value={draft.kind}
            onChange={(e) => set({ kind: e.currentTarget.value as ScheduleDraft["kind"] })}
          >
            {KINDS.map((k) => (
              <option key={k} value={k}>
                {t(KIND_LABEL[k])}
              </option>
            ))}
          </select>
        </div>
        {draft.kind === "interval" ? (
          <div class="sch-field">
            <label class="sch-label" for="sch-minutes">{t("schedules.minutes")}</label>
            <input
              id="sch-minutes"
              class="sk-input"
              type="number"
              min={5}
              max={10080}
              value={draft.intervalMin}
              onInput={(e) => set({ intervalMin: Number(e.currentTarget.value) })}
            />
          </div>
        ) : (
          <div class="sch-field">
            <label class="sch-label" for="sch-time">{t("schedules.time")}</label>
            <TimeField id="sch-time" value={draft.timeHhmm} onInput={(v) => set({ timeHhmm: v })} />
          </div>
        )}
        <div class="sch-field">
          <label class="sch-label" for="sch-deliver">{t("schedules.deliver")}</label>
          <select
            id="sch-deliver"
            class="sk-input"
            value={draft.deliver.kind}
            onChange={(e) => set({ deliver: { kind: e.currentTarget.value } })}
          >
            {DELIVER_KINDS.map((d) => (
              <option key={d.kind} value={d.kind}>
                {t(d.label)}
              </option>
            ))}
          </select>
        </div>
      </div>
      {deliverLabel && resultsComeAsNotifications(draft.deliver.kind, chats) && (
        <p class="sch-deliver-note" data-deliver-note role="note">
          {t("schedules.deliverNoDirectChat", { platform: t(deliverLabel) })}
        </p>
      )}
      {draft.kind === "weekly" && (
        <div class="sch-field" role="group" aria-labelledby="sch-days-label">
          <span class="sch-label" id="sch-days-label">
            {t("schedules.days")}
          </span>
          <div class="sch-days">
            {WEEKDAYS.map((d, i) => {
              const on = hasDay(draft.weekdays, i);
              return (
                <button
                  key={d}
                  type="button"
                  class={on ? "btn-primary sch-day" : "sk-btn sch-day"}
                  aria-pressed={on}
                  onClick={() => set({ weekdays: toggleDay(draft.weekdays, i) })}
                >
                  {t(`weekday.${d}`)}
                </button>
              );
            })}
          </div>
        </div>
      )}
      <div class="sch-actions">
        <button type="button" class="sk-btn" onClick={onCancel}>
          {t("memory.cancel")}
        </button>
        <button type="button" class="btn-primary" disabled={!canSave(draft) || saving} aria-busy={saving} onClick={pressSave}>
          {t("schedules.save")}
        </button>
      </div>
    </section>
  );
}

function ScheduleRow({
  schedule: s,
  agents,
  onToggle,
  onRun,
  onDelete,
}: {
  schedule: Schedule;
  agents: Agent[];
  onToggle: () => void;
  onRun: () => Promise<void>;
  onDelete: () => void;
}) {
  const { t, intlLocale } = useI18n();
  const [running, run] = useOnce(onRun);
  const agent = rowAgent(agents, s.agentId);
  const status = statusLine(t, s, intlLocale);
  const switchLabel = `sch-on-${s.id}`;
  return (
    <li class="sch-card sch-row" data-schedule-id={s.id}>
      <span class="sch-row-icon">
        <CalendarClockIcon />
      </span>
      <div class="sch-row-main">
        <div class="sch-row-head">
          <span class="sch-name" dir="auto">{s.name}</span>
          <span class="sch-badge">{describeSchedule(t, s.kind, s.intervalMin, s.timeHhmm, s.weekdays)}</span>
          {s.kitId && <span class="sch-badge sch-badge-accent">{t("kits.badge")}</span>}
          {agent && (
            <span class="sch-agent">
              <AgentAvatar agent={agent} size="xs" />
              <span class="sch-agent-name" dir="auto">{agent.name}</span>
            </span>
          )}
        </div>
        <p class="sch-prompt" dir="auto">{s.prompt}</p>
        <p class="sch-status">{status}</p>
      </div>
      <div class="sch-row-actions">
        <span class="sch-switch-label" id={switchLabel}>
          {t("schedules.enabled")}
        </span>
        <button
          type="button"
          role="switch"
          aria-checked={s.enabled}
          aria-labelledby={switchLabel}
          class={`sch-switch${s.enabled ? " sch-switch-on" : ""}`}
          onClick={onToggle}
        >
          <span class="sch-switch-knob" />
        </button>
        <button type="button" class="sk-btn sk-btn-ghost sch-run" disabled={running} aria-busy={running} onClick={run}>
          <PlayIcon />
          {t("schedules.runNow")}
        </button>
        <button
          type="button"
          class="sch-icon-btn"
          title={t("schedules.delete")}
          aria-label={t("schedules.delete")}
          onClick={onDelete}
        >
          <LineIcon name="trash" />
        </button>
      </div>
    </li>
  );
}

export function SchedulesScreen() {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const [list, setList] = useState<Schedule[] | null>(null);
  const [draft, setDraft] = useState<ScheduleDraft | null>(null);
  // The new schedule as it was when the editor opened, to tell whether anything was typed.
  const [opened, setOpened] = useState("");
  useUnsaved("schedule", draft !== null && JSON.stringify(draft) !== opened);
  const [chats, setChats] = useState<KnownChat[]>([]);

  const reload = async () => {
    try {
      setList(((await commands.schedules()) as Schedule[] | null) ?? []);
    } catch (e) {
      showError(e);
      setList((prev) => prev ?? []);  // the previous list stays; on first load the empty state
    }
  };
  useEffect(() => {
    void reload();
  }, []);

  const openEditor = () => {
    const { config, agentId } = appStore.get();
    const fresh = newDraft(config, agentId, agents);
    setDraft(fresh);
    setOpened(JSON.stringify(fresh));
    // The known chats tell the delivery choice which platforms can take a result.
    commands
      .botChats()
      .then((c) => setChats(((c as KnownChat[] | null) ?? []).filter((x) => x && typeof x === "object")))
      .catch(() => setChats([]));
  };
  const save = async () => {
    if (!draft) return;
    try {
      await commands.scheduleSave({ ...draft });
    } catch (e) {
      showError(e);
      return;
    }
    setDraft(null);
    await reload();
  };
  const toggle = async (s: Schedule) => {
    try {
      await commands.scheduleSave({ ...s, enabled: !s.enabled });
    } catch (e) {
      showError(e);
      return;
    }
    await reload();
  };
  const runNow = async (s: Schedule) => {
    try {
      await commands.scheduleRunNow(s.id);
    } catch (e) {
      showError(e);
      return;
    }
    toasts.success(t("schedules.started"));
  };
  const remove = async (s: Schedule) => {
    if (!(await askConfirm(t("schedules.deleteConfirm", { name: s.name }), { danger: true }))) return;
    try {
      await commands.scheduleDelete(s.id);
    } catch (e) {
      showError(e);
      return;
    }
    await reload();
  };

  return (
    <section class="vt-screen sch-page" data-screen="schedules">
      <div class="sch-page-inner">
        <header class="sch-head">
          <div>
            <h1 class="vt-screen-head">{t("schedules.title")}</h1>
            <p class="sch-intro">{t("schedules.intro")}</p>
          </div>
          <button type="button" class="btn-primary sch-new" onClick={openEditor}>
            <LineIcon name="plus" />
            {t("schedules.new")}
          </button>
        </header>
        <p class="sch-note">{t("schedules.unattended")}</p>
        {draft && (
          <Editor
            draft={draft}
            agents={agents}
            chats={chats}
            onChange={setDraft}
            onCancel={() => setDraft(null)}
            onSave={save}
          />
        )}
        {list !== null && list.length === 0 && !draft && (
          <EmptyState scene="calendar" align="center" title={t("schedules.empty")} />
        )}
        {list !== null && list.length > 0 && (
          <ul class="sch-list">
            {list.map((s) => (
              <ScheduleRow
                key={s.id}
                schedule={s}
                agents={agents}
                onToggle={() => void toggle(s)}
                onRun={() => runNow(s)}
                onDelete={() => void remove(s)}
              />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

// The Kits screen: the kit catalogue, switching a kit on with its settings, the kit schedules
// with their switch, settings, run-now and remove, and the weekly-report switch.
import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError, toAppError } from "../../api/errors";
import { openSignIn } from "../../api/events";
import type { Agent } from "../../api/types";
import { ServicesBanner } from "../../engines/ServicesBanner";
import { askConfirm } from "../../frame/ConfirmDialog";
import { useI18n } from "../../i18n";
import { useOnce } from "../../lib/once";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { openDialog } from "../../shell";
import { app, appStore } from "../../state/app";
import { LineIcon } from "../skills/icons";
import { PlayIcon } from "../schedules/icons";
import { TimeField } from "../schedules/TimeField";
import { DELIVER_KINDS, describeSchedule, hasDay, statusLine, toggleDay, WEEKDAYS, type Schedule } from "../schedules/rules";
import { KitIcon } from "./icons";
import { activationInput, canActivate, editorAgent, reportStrings, takePendingKit, type Kit, type KitActivation } from "./rules";
import "../skills/controls.css";
import "../schedules/schedules.css";
import "./kits.css";

function Switch({ on, labelId, disabled, onChange }: { on: boolean; labelId: string; disabled?: boolean; onChange: (e: Event) => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-labelledby={labelId} disabled={disabled} class={`sch-switch${on ? " sch-switch-on" : ""}`} onClick={onChange}>
      <span class="sch-switch-knob" />
    </button>
  );
}

function WeeklySwitch() {
  const { t, locale } = useI18n();
  const [on, setOn] = useState<boolean | null>(null);
  useEffect(() => {
    commands.weeklyReport().then(
      (v) => setOn(v !== false),
      () => setOn(true),
    );
  }, []);
  useEffect(() => {
    void commands.weeklyReportStrings(reportStrings(t)).catch(() => undefined);
  }, [locale]);
  if (on === null) return null;
  const change = async () => {
    const next = !on;
    setOn(next);
    try {
      await commands.weeklyReportSet(next);
    } catch (e) {
      setOn(!next);
      showError(e);
    }
  };
  return (
    <div class="sch-card kit-weekly">
      <div>
        <div class="kit-weekly-label" id="kit-weekly-label">{t("weekly.toggle")}</div>
        <p class="kit-hint">{t("weekly.toggleHint")}</p>
      </div>
      <Switch on={on} labelId="kit-weekly-label" onChange={() => void change()} />
    </div>
  );
}

function Editor({
  kit,
  initial,
  agents,
  isNew,
  onClose,
  onSaved,
}: {
  kit: Kit;
  initial: KitActivation;
  agents: Agent[];
  isNew: boolean;
  onClose: () => void;
  onSaved: () => void;
}) {
  const { t } = useI18n();
  const [input, setInput] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [noMail, setNoMail] = useState(false);
  const connector = useStore(appStore, (s) => s.connector);
  const set = (patch: Partial<KitActivation>) => setInput((cur) => ({ ...cur, ...patch }));
  const setInputs = (patch: Partial<KitActivation["inputs"]>) => setInput((cur) => ({ ...cur, inputs: { ...cur.inputs, ...patch } }));
  const name = t(`kits.items.${kit.id}.name`);

  useEffect(() => {
    if (!kit.requires.includes("mail")) return;
    commands.mailAccounts().then(
      (v) => {
        const list = Array.isArray(v) ? v : Array.isArray((v as { accounts?: unknown })?.accounts) ? (v as { accounts: unknown[] }).accounts : null;
        if (list) setNoMail(list.length === 0);
      },
      () => undefined,
    );
  }, [kit.id]);

  const browse = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false });
      if (typeof chosen === "string") setInputs({ folder: chosen });
    } catch {
      // a failed dialog changes nothing
    }
  };
  const submit = async () => {
    setBusy(true);
    try {
      await commands.kitActivate({ ...input });
    } catch (e) {
      setBusy(false);
      if (toAppError(e).code === "NOT_SIGNED_IN") openSignIn();
      else showError(e);
      return;
    }
    setBusy(false);
    toasts.success(t(isNew ? "kits.activated" : "kits.updated", { name }));
    onSaved();
  };
  const id = (k: string) => `kit-${kit.id}-${k}`;
  const connected = (connector as { connected?: unknown } | null)?.connected === true;
  return (
    <section class="sch-card sch-editor kit-editor" data-kit-editor={kit.id}>
      <p class="kit-desc">{t(`kits.items.${kit.id}.desc`)}</p>
      {kit.inputs.includes("folder") && (
        <div class="sch-field">
          <label class="sch-label" for={id("folder")}>{t("kits.folder")}</label>
          <span class="kit-hint">{t("kits.folderHint")}</span>
          <div class="kit-row">
            <input id={id("folder")} class="sk-input" placeholder={t("kits.folderPlaceholder")} value={input.inputs.folder ?? ""} onInput={(e) => setInputs({ folder: e.currentTarget.value })} />
            <button type="button" class="sk-btn" onClick={() => void browse()}>{t("kits.browse")}</button>
          </div>
        </div>
      )}
      {kit.inputs.includes("urls") && (
        <div class="sch-field">
          <label class="sch-label" for={id("urls")}>{t("kits.urls")}</label>
          <span class="kit-hint">{t("kits.urlsHint")}</span>
          <textarea id={id("urls")} class="sk-input" rows={4} placeholder="https://" value={input.inputs.urls ?? ""} onInput={(e) => setInputs({ urls: e.currentTarget.value })} />
        </div>
      )}
      {kit.inputs.includes("topics") && (
        <div class="sch-field">
          <label class="sch-label" for={id("topics")}>{t("kits.topics")}</label>
          <span class="kit-hint">{t("kits.topicsHint")}</span>
          <input id={id("topics")} class="sk-input" maxLength={300} value={input.inputs.topics ?? ""} onInput={(e) => setInputs({ topics: e.currentTarget.value })} />
        </div>
      )}
      <div class="sch-grid sch-grid-3">
        <div class="sch-field">
          <label class="sch-label" for={id("time")}>{t("schedules.time")}</label>
          <TimeField id={id("time")} value={input.timeHhmm || kit.timeHhmm} onInput={(v) => set({ timeHhmm: v })} />
        </div>
        <div class="sch-field">
          <label class="sch-label" for={id("deliver")}>{t("schedules.deliver")}</label>
          <select id={id("deliver")} class="sk-input" value={input.deliver.kind} onChange={(e) => set({ deliver: { kind: e.currentTarget.value } })}>
            {DELIVER_KINDS.map((d) => (
              <option key={d.kind} value={d.kind}>{t(d.label)}</option>
            ))}
          </select>
        </div>
        <div class="sch-field">
          <label class="sch-label" for={id("agent")}>{t("schedules.agent")}</label>
          <select id={id("agent")} class="sk-input" value={input.agentId ?? agents[0]?.id ?? ""} onChange={(e) => set({ agentId: e.currentTarget.value || null })}>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>{a.name}</option>
            ))}
          </select>
        </div>
      </div>
      <div class="sch-field" role="group" aria-labelledby={id("days")}>
        <span class="sch-label" id={id("days")}>{t("schedules.days")}</span>
        <div class="sch-days">
          {WEEKDAYS.map((d, i) => {
            const on = hasDay(input.weekdays, i);
            return (
              <button key={d} type="button" class={on ? "btn-primary sch-day" : "sk-btn sch-day"} aria-pressed={on} onClick={() => set({ weekdays: toggleDay(input.weekdays, i) })}>
                {t(`weekday.${d}`)}
              </button>
            );
          })}
        </div>
      </div>
      {input.deliver.kind !== "notify" && <p class="kit-hint">{t("kits.deliverHint")}</p>}
      {kit.requires.includes("mail") && noMail && (
        <div class="kit-needs">
          {t("kits.needsMail")}{" "}
          <button type="button" class="kit-link" onClick={() => app.setView("settings")}>{t("nav.settings")}</button>
        </div>
      )}
      {kit.requires.includes("connector") && !connected && (
        <>
          <p class="kit-hint">{t("kits.needsConnector")}</p>
          <ServicesBanner />
        </>
      )}
      <div class="sch-actions">
        <button type="button" class="sk-btn" onClick={onClose}>{t("memory.cancel")}</button>
        <button type="button" class="btn-primary" disabled={!canActivate(kit, input, busy)} onClick={() => void submit()}>
          {t(isNew ? "kits.turnOn" : "kits.save")}
        </button>
      </div>
    </section>
  );
}

function KitRow({ kit, schedule: s, onChanged, onSettings }: { kit: Kit; schedule: Schedule; onChanged: () => void; onSettings: () => void }) {
  const { t, intlLocale } = useI18n();
  const labelId = `kit-on-${s.id}`;
  const toggle = async () => {
    try {
      if (s.enabled) await commands.scheduleSave({ ...s, enabled: false });
      else await commands.kitActivate({ ...activationInput(kit, s, null) });
    } catch (e) {
      if (toAppError(e).code === "NOT_SIGNED_IN") openSignIn();
      else showError(e);
      return;
    }
    onChanged();
  };
  const runNow = async () => {
    try {
      await commands.scheduleRunNow(s.id);
    } catch (e) {
      showError(e);
      return;
    }
    toasts.success(t("schedules.started"));
  };
  const remove = async () => {
    if (!(await askConfirm(t("kits.removeConfirm", { name: t(`kits.items.${kit.id}.name`) }), { danger: true }))) return;
    try {
      await commands.scheduleDelete(s.id);
    } catch (e) {
      showError(e);
      return;
    }
    onChanged();
  };
  const [switching, pressSwitch] = useOnce(toggle);
  const [running, pressRun] = useOnce(runNow);
  const status = statusLine(t, s, intlLocale);
  return (
    <li class="kit-schedule" data-schedule-id={s.id}>
      <div class="kit-schedule-main">
        <span class="kit-rule">{describeSchedule(t, s.kind, s.intervalMin, s.timeHhmm, s.weekdays)}</span>
        {status && <span class="sch-status">{status}</span>}
      </div>
      <span class="sch-switch-label" id={labelId}>{t("schedules.enabled")}</span>
      <Switch on={s.enabled} labelId={labelId} disabled={switching} onChange={pressSwitch} />
      <button type="button" class="sk-btn sk-btn-ghost" onClick={onSettings}>{t("kits.settings")}</button>
      <button type="button" class="sch-icon-btn" title={t("schedules.runNow")} aria-label={t("schedules.runNow")} disabled={running} aria-busy={running} onClick={pressRun}>
        <PlayIcon />
      </button>
      <button type="button" class="sch-icon-btn" title={t("schedules.delete")} aria-label={t("schedules.delete")} onClick={() => void remove()}>
        <LineIcon name="trash" />
      </button>
    </li>
  );
}

export function KitsScreen() {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const [kits, setKits] = useState<Kit[]>([]);
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [editor, setEditor] = useState<{ kitId: string; schedule: Schedule | null; key: number } | null>(null);
  const opened = useRef(0);

  const reload = async () => {
    try {
      setSchedules(((await commands.schedules()) as Schedule[] | null) ?? []);
    } catch (e) {
      showError(e);
    }
  };
  const open = (kitId: string, schedule: Schedule | null) => setEditor({ kitId, schedule, key: ++opened.current });

  useEffect(() => {
    commands.kits().then(
      (list) => {
        const catalog = (list as Kit[] | null) ?? [];
        setKits(catalog);
        const pending = takePendingKit();
        if (pending && catalog.some((k) => k.id === pending)) open(pending, null);
      },
      (e: unknown) => showError(e),
    );
    void reload();
  }, []);

  return (
    <section class="vt-screen sch-page" data-screen="kits">
      <div class="sch-page-inner">
        <header class="sch-head">
          <div>
            <h1 class="vt-screen-head">{t("kits.title")}</h1>
            <p class="sch-intro">{t("kits.intro")}</p>
          </div>
        </header>
        <p class="kit-billing">{t("kits.billing")}</p>
        <WeeklySwitch />
        <ul class="kit-list">
          {kits.map((kit) => {
            const mine = schedules.filter((s) => s.kitId === kit.id);
            const editing = editor?.kitId === kit.id ? editor : null;
            return (
              <li key={kit.id} class="sch-card kit-card" data-kit-id={kit.id}>
                <div class="kit-card-head">
                  <span class="kit-card-icon"><KitIcon category={kit.category} /></span>
                  <h2 class="kit-name">{t(`kits.items.${kit.id}.name`)}</h2>
                  <span class="sch-badge">{describeSchedule(t, kit.kind, null, kit.timeHhmm, kit.weekdays)}</span>
                  {kit.requires.includes("connector") && <span class="sch-badge sch-badge-accent">{t("kits.usesServices")}</span>}
                </div>
                <p class="kit-desc">{t(`kits.items.${kit.id}.desc`)}</p>
                {mine.length > 0 && (
                  <ul class="kit-schedules">
                    {mine.map((s) => (
                      <KitRow key={s.id} kit={kit} schedule={s} onChanged={() => void reload()} onSettings={() => open(kit.id, s)} />
                    ))}
                  </ul>
                )}
                {mine.length === 0 && !editing && (
                  <div class="kit-actions">
                    <button type="button" class="btn-primary" onClick={() => open(kit.id, null)}>{t("kits.turnOn")}</button>
                  </div>
                )}
                {editing && (
                  <Editor
                    key={editing.key}
                    kit={kit}
                    agents={agents}
                    isNew={editing.schedule === null}
                    initial={activationInput(kit, editing.schedule, editing.schedule?.agentId ?? editorAgent(appStore.get().agentId, agents))}
                    onClose={() => setEditor(null)}
                    onSaved={() => {
                      setEditor(null);
                      void reload();
                    }}
                  />
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}

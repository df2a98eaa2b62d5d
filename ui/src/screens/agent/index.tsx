import { useEffect, useLayoutEffect, useMemo, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import type { Agent } from "../../api/types";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { readyEngines } from "../../engines/readiness";
import { useReadiness } from "../../engines/useReadiness";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { askConfirm } from "../../frame/ConfirmDialog";
import { openDialog } from "../../shell";
import { app, appStore } from "../../state/app";
import {
  draftSlot,
  dropDraft,
  keepDraft,
  keptDraft,
  setWelcomeEditorOpen,
  unsavedKey,
  type EditorDraft as Draft,
} from "../../state/drafts";
import { setUnsaved } from "../../state/unsaved";
import { AgentDocuments } from "./AgentDocuments";
import { EnginePriorityList } from "./EnginePriorityList";
import {
  CHARACTER_GRID,
  LIMITS,
  PERMISSION_MODES,
  canSave,
  changeCount,
  initialForm,
  pickedPaths,
  type AgentForm,
} from "./form";
import "./agent.css";

// The agent editor for the agent being edited ("new" or none for a new one); firstRun when
// no agent exists yet (shown inside the chat view).
export function AgentScreen({ firstRun = false }: { firstRun?: boolean }) {
  const editing = useStore(appStore, (s) => s.editing);
  const target = firstRun || !editing || editing === "new" ? null : editing;
  return <AgentEditor key={target ?? "new"} agentId={target} firstRun={firstRun} />;
}

const freshDraft = (key: string, form: AgentForm): Draft => ({ key, form, pending: [], touched: false, open: null });

function AgentEditor({ agentId, firstRun }: { agentId: string | null; firstRun: boolean }) {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const readiness = useReadiness();
  const agent: Agent | undefined = agentId ? agents.find((a) => a.id === agentId) : undefined;
  const isNew = !agent;
  const baselineKey = agent ? `${agent.id}|${String(agent.updatedAt ?? "")}` : "new";
  const baseline = useMemo(
    () => initialForm(agent, agents.length, firstRun ? t("agents.defaultName") : ""),
    // A new agent's baseline is taken once; an existing one's again after each save.
    [baselineKey],
  );
  // The form belongs to one baseline: a new baseline (the saved record) starts it afresh,
  // with no pending documents and an untouched request order. What the user left when
  // going to another view is taken up again.
  const slot = draftSlot(firstRun, agentId);
  const [draft, setDraft] = useState<Draft>(() => keptDraft(slot, baselineKey) ?? freshDraft(baselineKey, baseline));
  const current = draft.key === baselineKey ? draft : freshDraft(baselineKey, baseline);
  useEffect(() => keepDraft(slot, current), [current]);
  const { form, pending } = current;
  const change = (fn: (d: Draft) => Partial<Draft>) =>
    setDraft((d) => {
      const base = d.key === baselineKey ? d : freshDraft(baselineKey, baseline);
      return { ...base, ...fn(base) };
    });
  const setForm = (next: AgentForm) => change(() => ({ form: next }));
  const setPending = (next: string[]) => change(() => ({ pending: next }));
  const [saving, setSaving] = useState(false);

  // A new agent's request order follows the ready engines until the user changes it.
  const ready = readyEngines(readiness);
  const readyKey = ready.join(",");
  useEffect(() => {
    if (isNew) change((d) => (d.touched ? {} : { form: { ...d.form, priority: ready } }));
  }, [readyKey, isNew]);

  const changes = isNew ? 0 : changeCount(form, baseline);
  // A new agent's request order follows the engines by itself: only what the user did counts.
  const unsaved = isNew
    ? changeCount({ ...form, priority: baseline.priority }, baseline) > 0 || pending.length > 0 || current.touched
    : changes > 0;
  // Kept with the draft when the editor is left for another view; cleared with it.
  useLayoutEffect(() => setUnsaved(unsavedKey(slot), unsaved), [slot, unsaved]);
  const savable = canSave(form, isNew, changes, saving);
  const set = <K extends keyof AgentForm>(key: K, value: AgentForm[K]) => change((d) => ({ form: { ...d.form, [key]: value } }));
  const firstAgentId = agents[0]?.id ?? null;

  // Back (and a new agent's Cancel) drops the draft: a form with something typed in it asks
  // first, with the question the skill editor asks; a visit to another view keeps it instead.
  const leave = async () => {
    const id = agent?.id ?? firstAgentId;
    if (!id) return;
    if (unsaved && !(await askConfirm(t("skills.discardConfirm")))) return;
    dropDraft(slot);
    app.selectAgent(id);
  };

  const save = async () => {
    if (!savable) return;
    setSaving(true);
    try {
      const saved = await app.saveAgent(agent?.id ?? null, { ...form, name: form.name.trim() });
      if (!saved) return;
      if (pending.length) {
        const paths = pending;
        setPending([]);
        try {
          await commands.agentDocsAdd(saved.id, paths);
        } catch (e) {
          showError(e);
        }
      }
      toasts.success(t(isNew ? "agents.created" : "agents.saved", { name: saved.name }));
      if (isNew) {
        dropDraft(slot);
        if (firstRun) setWelcomeEditorOpen(false);
        app.selectAgent(saved.id);
      }
    } finally {
      setSaving(false);
    }
  };

  const chooseFolder = async () => {
    let answer: unknown = null;
    try {
      answer = await openDialog({ directory: true, multiple: false });
    } catch {
      return;
    }
    const [path] = pickedPaths(answer);
    if (path) set("workdir", path);
  };

  const remove = async () => {
    if (!agent) return;
    if (!(await askConfirm(t("agents.deleteConfirm", { name: agent.name }), { confirm: t("agents.delete"), danger: true })))
      return;
    if (await app.deleteAgent(agent.id)) dropDraft(slot);
  };

  let title: string;
  if (firstRun) title = t("agents.firstTitle");
  else if (isNew) title = t("agents.newTitle");
  else title = changes > 0 ? t("agents.unsaved", { n: changes }) : t("agents.noChanges");

  let cancel: (() => void) | null = null;
  if (!isNew && changes > 0) cancel = () => setForm(baseline);
  else if (isNew && !firstRun && agents.length > 0) cancel = () => void leave();

  return (
    <section class="vt-agent" data-screen="agent">
      <div class="vt-agent-left">
        {!firstRun && agents.length > 0 && (
          <button type="button" class="vt-link vt-agent-back" onClick={() => void leave()}>
            ← {t("agents.back")}
          </button>
        )}
        <div class="vt-agent-preview">
          <AgentAvatar agent={{ color: form.color }} size="xl" />
        </div>
        <input
          class="vt-agent-name"
          aria-label={t("agents.name")}
          placeholder={t("agents.namePlaceholder")}
          maxLength={LIMITS.name}
          value={form.name}
          onInput={(e) => set("name", e.currentTarget.value)}
        />
        <input
          class="vt-agent-desc"
          aria-label={t("agents.description")}
          placeholder={t("agents.descriptionPlaceholder")}
          maxLength={LIMITS.description}
          value={form.description}
          onInput={(e) => set("description", e.currentTarget.value)}
        />
        <div class="vt-label">{t("agents.character")}</div>
        <div class="vt-characters" role="radiogroup" aria-label={t("agents.character")}>
          {CHARACTER_GRID.map((color) => {
            const chosen = form.color === color;
            return (
              <button
                type="button"
                key={color}
                role="radio"
                aria-checked={chosen}
                class={`vt-character${chosen ? " vt-character-on" : ""}`}
                onClick={() => set("color", color)}
              >
                <AgentAvatar agent={{ color }} size="md" still={!chosen} />
                <span class="vt-character-name">{t(`character.${color}`)}</span>
              </button>
            );
          })}
        </div>
      </div>

      <div class="vt-agent-right">
        <header class="vt-agent-head">
          <h1 class="vt-agent-title">{title}</h1>
          <div class="vt-agent-actions">
            {form.priority.length === 0 && <span class="vt-warn vt-agent-need">{t("agents.needEngine")}</span>}
            {cancel && (
              <button type="button" class="vt-btn" onClick={cancel}>
                {t("agents.cancel")}
              </button>
            )}
            <button type="button" class="btn-primary" disabled={!savable} onClick={() => void save()}>
              {isNew ? t("agents.create") : t("agents.save")}
            </button>
          </div>
        </header>

        {firstRun && <p class="vt-agent-intro">{t("agents.firstIntro")}</p>}

        <section class="vt-agent-section">
          <label class="vt-label" for="vt-agent-instructions">
            {t("agents.instructions")}
          </label>
          <div class="vt-hint">{t("agents.instructionsHint")}</div>
          <textarea
            id="vt-agent-instructions"
            class="vt-agent-instructions"
            rows={5}
            maxLength={LIMITS.instructions}
            placeholder={t("agents.instructionsPlaceholder")}
            value={form.instructions}
            onInput={(e) => set("instructions", e.currentTarget.value)}
          />
        </section>

        <section class="vt-agent-section">
          <div class="vt-label">{t("agents.priority")}</div>
          <div class="vt-hint">{t("agents.priorityIntro")}</div>
          <EnginePriorityList
            priority={form.priority}
            readiness={readiness}
            open={current.open}
            onOpen={(id) => change(() => ({ open: id }))}
            onChange={(next) => change((d) => ({ touched: true, form: { ...d.form, priority: next } }))}
          />
        </section>

        <div class="vt-agent-pair">
          <section class="vt-agent-section">
            <div class="vt-label">{t("agents.permission")}</div>
            <div class="vt-modes" role="radiogroup" aria-label={t("agents.permission")}>
              {PERMISSION_MODES.map((m) => (
                <button
                  type="button"
                  key={m}
                  role="radio"
                  aria-checked={form.permissionMode === m}
                  class={`vt-mode${form.permissionMode === m ? " vt-mode-on" : ""}`}
                  onClick={() => set("permissionMode", m)}
                >
                  {t(`mode.${m}_short`)}
                </button>
              ))}
            </div>
            <div class="vt-hint">{t(`mode.${form.permissionMode}_hint`)}</div>
          </section>
          <section class="vt-agent-section">
            <div class="vt-label">{t("agents.projectFolder")}</div>
            <div class="vt-folder">
              <button type="button" class="vt-btn vt-folder-pick" onClick={() => void chooseFolder()}>
                {form.workdir ? <code>{form.workdir}</code> : t("agents.useSpace")}
              </button>
              {form.workdir && (
                <button type="button" class="vt-link" onClick={() => set("workdir", null)}>
                  {t("chat.clearFolder")}
                </button>
              )}
            </div>
            <div class="vt-hint">{t("agents.projectFolderHint")}</div>
          </section>
        </div>

        <section class="vt-agent-section">
          <div class="vt-label">{t("agents.documents")}</div>
          <div class="vt-hint">{t("agents.documentsIntro")}</div>
          <AgentDocuments agentId={agent?.id ?? null} pending={pending} onPending={setPending} />
        </section>

        {agent && agents.length > 1 && (
          <section class="vt-agent-section">
            <button type="button" class="vt-link vt-danger" onClick={() => void remove()}>
              {t("agents.delete")}
            </button>
          </section>
        )}
      </div>
    </section>
  );
}

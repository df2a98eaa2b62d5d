// The Memory screen: what the agents remember about the user and about their work, the
// after-task learning switch and the shared personality.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { useOnce } from "../../lib/once";
import { toasts } from "../../lib/toast";
import { app, appStore } from "../../state/app";
import { useUnsaved } from "../../state/unsaved";
import { LineIcon } from "../skills/icons";
import "../skills/controls.css";
import "./memory.css";

export interface Memory {
  id: number;
  target: "user" | "memory";
  content: string;
  updatedAt: number;
}

export const MAX_MEMORY = 600;
export const MAX_SOUL = 4000;

function MemoryRow({
  memory,
  editing,
  onEdit,
  onCancel,
  onSave,
  onDelete,
}: {
  memory: Memory;
  editing: boolean;
  onEdit: () => void;
  onCancel: () => void;
  onSave: (text: string) => Promise<void>;
  onDelete: () => void;
}) {
  const { t } = useI18n();
  const [text, setText] = useState(memory.content);
  const [saving, pressSave] = useOnce(() => onSave(text));
  useUnsaved(`memory:${memory.id}`, editing && text !== memory.content);
  const ref = useRef<HTMLInputElement>(null);
  // In the commit that opens the field: what is typed the moment it shows must not be
  // replaced by the stored text after the paint.
  useLayoutEffect(() => {
    if (!editing) return;
    setText(memory.content);
    ref.current?.focus();
  }, [editing]);

  if (editing) {
    return (
      <li class="mem-row mem-row-editing">
        <input
          ref={ref}
          class="sk-input mem-input"
          maxLength={MAX_MEMORY}
          value={text}
          aria-label={t("memory.edit")}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.isComposing) {
              e.preventDefault();
              pressSave();
            } else if (e.key === "Escape") {
              e.preventDefault();
              onCancel();
            }
          }}
        />
        <button type="button" class="btn-primary" disabled={saving} aria-busy={saving} onClick={pressSave}>
          {t("memory.save")}
        </button>
        <button type="button" class="sk-btn" onClick={onCancel}>
          {t("memory.cancel")}
        </button>
      </li>
    );
  }
  return (
    <li class="mem-row">
      <span class="mem-content">{memory.content}</span>
      <button type="button" class="mem-icon-btn" title={t("memory.edit")} aria-label={t("memory.edit")} onClick={onEdit}>
        <LineIcon name="pencil" />
      </button>
      <button
        type="button"
        class="mem-icon-btn mem-icon-danger"
        title={t("memory.delete")}
        aria-label={t("memory.delete")}
        onClick={onDelete}
      >
        <LineIcon name="trash" />
      </button>
    </li>
  );
}

function MemoryCard({
  target,
  title,
  placeholder,
  memories,
  reload,
}: {
  target: Memory["target"];
  title: string;
  placeholder: string;
  memories: Memory[] | null;
  reload: () => Promise<void>;
}) {
  const { t } = useI18n();
  const [draft, setDraft] = useState("");
  const [editing, setEditing] = useState<number | null>(null);
  const canAdd = draft.trim() !== "";
  useUnsaved(`memory-new:${target}`, canAdd);

  const save = async (id: number | null, content: string) => {
    try {
      await commands.memorySave(id, target, content);
    } catch (e) {
      showError(e);
      return;
    }
    setDraft("");
    setEditing(null);
    await reload();
  };

  const [adding, pressAdd] = useOnce(() => save(null, draft));

  const remove = async (id: number) => {
    try {
      await commands.memoryDelete(id);
    } catch (e) {
      showError(e);
      return;
    }
    if (editing === id) setEditing(null);
    await reload();
  };

  return (
    <section class="mem-card" data-target={target}>
      <h2 class="mem-card-title">{title}</h2>
      <div class="mem-add">
        <input
          class="sk-input mem-input"
          maxLength={MAX_MEMORY}
          placeholder={placeholder}
          aria-label={title}
          value={draft}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.isComposing && canAdd) {
              e.preventDefault();
              pressAdd();
            }
          }}
        />
        <button type="button" class="btn-primary mem-add-btn" disabled={!canAdd || adding} aria-busy={adding} onClick={pressAdd}>
          <LineIcon name="plus" />
          {t("memory.add")}
        </button>
      </div>
      {memories !== null && memories.length === 0 && (
        <EmptyState scene="favorites" size="sm" align="center" title={t("memory.empty")} />
      )}
      {memories !== null && memories.length > 0 && (
        <ul class="mem-list">
          {memories.map((m) => (
            <MemoryRow
              key={m.id}
              memory={m}
              editing={editing === m.id}
              onEdit={() => setEditing(m.id)}
              onCancel={() => setEditing(null)}
              onSave={(text) => save(m.id, text)}
              onDelete={() => void remove(m.id)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

function LearningSwitch({ on }: { on: boolean }) {
  const { t } = useI18n();
  const [value, setValue] = useState(on);
  useEffect(() => setValue(on), [on]);
  const toggle = async () => {
    const next = !value;
    setValue(next);
    if (!(await app.saveConfig({ autoReflect: next }))) setValue(on);
  };
  return (
    <section class="mem-card mem-switch-card">
      <div class="mem-switch-text">
        <span class="mem-switch-label" id="mem-auto-reflect">
          {t("memory.autoReflect")}
        </span>
        <p class="mem-hint">{t("memory.autoReflectHint")}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={value}
        aria-labelledby="mem-auto-reflect"
        class={`mem-switch${value ? " mem-switch-on" : ""}`}
        onClick={() => void toggle()}
      >
        <span class="mem-switch-knob" />
      </button>
    </section>
  );
}

function Personality({ soul }: { soul: string }) {
  const { t } = useI18n();
  const [text, setText] = useState(soul);
  const [saving, setSaving] = useState(false);
  useEffect(() => setText(soul), [soul]);
  useUnsaved("soul", text !== soul);
  const save = async () => {
    setSaving(true);
    const saved = await app.saveConfig({ soul: text });
    setSaving(false);
    if (saved) toasts.success(t("memory.saved"));
  };
  return (
    <section class="mem-card">
      <h2 class="mem-card-title">{t("memory.soulTitle")}</h2>
      <p class="mem-hint">{t("memory.soulIntro")}</p>
      <textarea
        class="sk-input mem-soul"
        rows={5}
        maxLength={MAX_SOUL}
        aria-label={t("memory.soulTitle")}
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
      />
      <div class="mem-actions">
        <button type="button" class="btn-primary" disabled={text === soul || saving} onClick={() => void save()}>
          {t("memory.save")}
        </button>
      </div>
    </section>
  );
}

export function MemoryScreen() {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const [memories, setMemories] = useState<Memory[] | null>(null);

  const reload = async () => {
    try {
      setMemories(((await commands.memories()) as Memory[] | null) ?? []);
    } catch (e) {
      showError(e);
    }
  };
  useEffect(() => {
    void reload();
    // The start-up load keeps none of its answers when one of them failed; the settings
    // this screen edits are fetched again then.
    if (!appStore.get().config) {
      commands.configGet().then((c) => appStore.set({ config: c }), showError);
    }
  }, []);

  const of = (target: Memory["target"]) => (memories === null ? null : memories.filter((m) => m.target === target));
  return (
    <section class="vt-screen mem-page" data-screen="memory">
      <div class="mem-page-inner">
        <header>
          <h1 class="vt-screen-head">{t("memory.title")}</h1>
          <p class="mem-intro">{t("memory.intro")}</p>
        </header>
        {config && <LearningSwitch on={config.autoReflect === true} />}
        <MemoryCard
          target="user"
          title={t("memory.user")}
          placeholder={t("memory.userPlaceholder")}
          memories={of("user")}
          reload={reload}
        />
        <MemoryCard
          target="memory"
          title={t("memory.notes")}
          placeholder={t("memory.notesPlaceholder")}
          memories={of("memory")}
          reload={reload}
        />
        {config && <Personality soul={typeof config.soul === "string" ? config.soul : ""} />}
      </div>
    </section>
  );
}

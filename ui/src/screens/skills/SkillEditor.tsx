// The skill editor: name, when to use it, the instructions; save, rename, delete.
import { useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { useUnsaved } from "../../state/unsaved";
import type { AskOptions } from "./ConfirmDialog";
import { LineIcon, Spinner } from "./icons";
import { editorName, isChanged, skillDocument } from "./rules";
import type { SkillRecord } from "./types";

export interface EditTarget {
  opened: string | null; // the name it had when opened; null for a new skill
  initial: SkillRecord;
  head: string[] | null; // the opened document's front matter
}

interface Props {
  target: EditTarget;
  localNames: string[];
  ask: (text: string, options?: AskOptions) => Promise<boolean>;
  onLeave: (reload: boolean) => void;
}

export function SkillEditor({ target, localNames, ask, onLeave }: Props) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<SkillRecord>(target.initial);
  const [busy, setBusy] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);
  const isNew = target.opened === null;
  const changed = isChanged(target.initial, draft);
  const complete = !!(draft.name.trim() && draft.description.trim() && draft.body.trim());
  const canSave = complete && (isNew || changed) && !busy;
  useUnsaved("skill", changed);

  useEffect(() => {
    if (isNew) nameRef.current?.focus();
  }, []);

  const leave = async () => {
    if (changed && !(await ask(t("skills.discardConfirm")))) return;
    onLeave(false);
  };

  // Escape leaves, unless something else on the page took it.
  const leaveRef = useRef(leave);
  leaveRef.current = leave;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) void leaveRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const save = async () => {
    if (!canSave) return;
    const name = draft.name.trim();
    const description = draft.description.trim();
    // Saving over another skill of that name replaces it: say so first.
    if (name !== target.opened && localNames.includes(name)) {
      if (!(await ask(t("skills.gallery.replaceConfirm", { names: name })))) return;
    }
    setBusy(true);
    try {
      const body = skillDocument(target.head, target.initial, { ...draft, name, description });
      await commands.skillSave(name, description, body);
      if (target.opened !== null && target.opened !== name) await commands.skillDelete(target.opened);
    } catch (e) {
      showError(e);
      setBusy(false);
      return;
    }
    onLeave(true);
  };

  const remove = async () => {
    if (target.opened === null) return;
    if (!(await ask(t("skills.deleteConfirm", { name: target.opened }), { confirm: t("skills.delete"), danger: true })))
      return;
    setBusy(true);
    try {
      await commands.skillDelete(target.opened);
    } catch (e) {
      showError(e);
      setBusy(false);
      return;
    }
    onLeave(true);
  };

  const state = isNew ? t("skills.new") : changed ? t("skills.unsaved") : t("skills.noChanges");
  return (
    <div class="sk-editor">
      <div class="sk-editor-bar">
        <button type="button" class="sk-btn sk-btn-ghost" onClick={() => void leave()}>
          <LineIcon name="back" />
          {t("skills.title")}
        </button>
        <span class={`sk-state${changed ? " sk-state-changed" : ""}`}>{state}</span>
        <span class="sk-grow" />
        <button type="button" class="sk-btn" onClick={() => void leave()}>
          {t("skills.cancel")}
        </button>
        <button type="button" class="btn-primary sk-with-icon" disabled={!canSave} onClick={() => void save()}>
          {busy && <Spinner />}
          {t("skills.save")}
        </button>
      </div>
      <div class="sk-editor-body">
        <label class="sk-field">
          <input
            ref={nameRef}
            class="sk-name-input"
            aria-label={t("skills.nameLabel")}
            placeholder={t("skills.namePlaceholder")}
            value={draft.name}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => {
              const el = e.currentTarget;
              const shaped = editorName(el.value);
              if (el.value !== shaped) el.value = shaped;
              setDraft((d) => ({ ...d, name: shaped }));
            }}
          />
          <span class="sk-hint">{t("skills.nameHint")}</span>
        </label>
        <label class="sk-field">
          <span class="sk-section">{t("skills.description")}</span>
          <input
            class="sk-input"
            placeholder={t("skills.descriptionPlaceholder")}
            value={draft.description}
            onInput={(e) => {
              const value = e.currentTarget.value;
              setDraft((d) => ({ ...d, description: value }));
            }}
          />
        </label>
        <label class="sk-field">
          <span class="sk-section">{t("skills.body")}</span>
          <textarea
            class="sk-input sk-body-input"
            rows={16}
            spellcheck={false}
            value={draft.body}
            onInput={(e) => {
              const value = e.currentTarget.value;
              setDraft((d) => ({ ...d, body: value }));
            }}
          />
        </label>
        {!isNew && (
          <button type="button" class="sk-delete" disabled={busy} onClick={() => void remove()}>
            {t("skills.delete")}
          </button>
        )}
      </div>
    </div>
  );
}

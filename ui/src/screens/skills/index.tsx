// The Skills screen: the local SKILL.md documents, their editor and the public gallery.
import { useEffect, useMemo, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { appStore } from "../../state/app";
import { useConfirm } from "./ConfirmDialog";
import { Gallery } from "./Gallery";
import { LineIcon } from "./icons";
import { splitSkillDocument } from "./rules";
import { SkillEditor, type EditTarget } from "./SkillEditor";
import type { Skill } from "./types";
import "./controls.css";
import "./skills.css";

type Mode = { kind: "list" } | { kind: "edit"; target: EditTarget } | { kind: "gallery" };

const NEW_SKILL: EditTarget = { opened: null, initial: { name: "", description: "", body: "" }, head: null };

export function SkillsScreen() {
  const { t } = useI18n();
  const workspace = useStore(appStore, (s) => s.info?.workspace ?? null);
  const [skills, setSkills] = useState<Skill[] | null>(null);
  const [mode, setMode] = useState<Mode>({ kind: "list" });
  const { dialog, ask } = useConfirm();
  const localNames = useMemo(() => new Set((skills ?? []).map((s) => s.name)), [skills]);

  const reload = async () => {
    try {
      setSkills(((await commands.skills()) as Skill[] | null) ?? []);
    } catch (e) {
      showError(e);
    }
  };

  useEffect(() => {
    void reload();
    // The start-up load keeps none of its answers when one of them failed; the folder
    // shown under the list needs the application information.
    if (!appStore.get().info) {
      commands.appInfo().then((info) => appStore.set({ info }), () => {});
    }
  }, []);

  const openSkill = async (skill: Skill) => {
    let text: string;
    try {
      text = String(await commands.skillGet(skill.name));
    } catch (e) {
      showError(e);
      return;
    }
    const doc = splitSkillDocument(text);
    setMode({
      kind: "edit",
      target: { opened: skill.name, initial: { name: skill.name, description: skill.description, body: doc.body }, head: doc.head },
    });
  };

  let content;
  if (mode.kind === "edit") {
    content = (
      <SkillEditor
        key={mode.target.opened ?? ""}
        target={mode.target}
        localNames={[...localNames]}
        ask={ask}
        onLeave={(changed) => {
          setMode({ kind: "list" });
          if (changed) void reload();
        }}
      />
    );
  } else if (mode.kind === "gallery") {
    content = (
      <Gallery
        localNames={localNames}
        ask={ask}
        onAdded={reload}
        onLeave={() => {
          setMode({ kind: "list" });
          void reload();
        }}
      />
    );
  } else {
    content = (
      <div class="sk-list-page">
        <header class="sk-head">
          <div>
            <h1 class="vt-screen-head">{t("skills.title")}</h1>
            <p class="sk-intro">{t("skills.intro")}</p>
          </div>
          <div class="sk-head-actions">
            <button type="button" class="sk-btn" onClick={() => setMode({ kind: "gallery" })}>
              {t("skills.browse")}
            </button>
            <button type="button" class="btn-primary" onClick={() => setMode({ kind: "edit", target: NEW_SKILL })}>
              {t("skills.new")}
            </button>
          </div>
        </header>
        {skills !== null && skills.length === 0 && (
          <EmptyState
            scene="document"
            align="center"
            title={t("skills.empty")}
            action={
              <button type="button" class="sk-btn" onClick={() => setMode({ kind: "gallery" })}>
                {t("skills.emptyBrowse")}
              </button>
            }
          />
        )}
        {skills !== null && skills.length > 0 && (
          <ul class="sk-list">
            {skills.map((s) => (
              <li key={s.name}>
                <button type="button" class="sk-row" onClick={() => void openSkill(s)}>
                  <span class="sk-row-icon">
                    <LineIcon name="block" />
                  </span>
                  <span class="sk-row-name">{s.name}</span>
                  <span class="sk-row-desc">{s.description}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {workspace !== null && <p class="sk-folder">{t("skills.folder", { path: `${workspace}/.claude/skills` })}</p>}
      </div>
    );
  }

  return (
    <section class="vt-screen sk-page" data-screen="skills">
      <div class="sk-page-inner">{content}</div>
      {dialog}
    </section>
  );
}

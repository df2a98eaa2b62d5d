import { useCallback, useEffect, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError, toAppError } from "../../api/errors";
import { useI18n } from "../../i18n";
import { baseName } from "../../i18n/format";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { inTab, openDialog } from "../../shell";
import { appStore } from "../../state/app";
import { addPending, docSizeText, pickedPaths, removePending } from "./form";
import { askConfirm } from "../../frame/ConfirmDialog";

export interface Doc {
  name: string;
  size: number;
}

interface Docs {
  knowledge: Doc[];
  files: Doc[];
}

function readDocs(v: unknown): Docs {
  const list = (x: unknown): Doc[] =>
    Array.isArray(x)
      ? x
          .filter((d): d is Record<string, unknown> => d !== null && typeof d === "object")
          .map((d) => ({ name: String(d.name ?? ""), size: Number(d.size ?? 0) || 0 }))
      : [];
  const r = (v ?? {}) as Record<string, unknown>;
  return { knowledge: list(r.knowledge), files: list(r.files) };
}

interface Props {
  agentId: string | null; // none for an agent not saved yet
  pending: string[];
  onPending(next: string[]): void;
}

// The agent's document space, as the back end keeps it under the workspace.
function spaceFolder(workspace: string, agentId: string): string {
  return `${workspace.replace(/\/+$/, "")}/agents/${agentId}/files`;
}

async function pickFiles(): Promise<string[]> {
  try {
    return pickedPaths(await openDialog({ directory: false, multiple: true }));
  } catch {
    return [];
  }
}

function DocList({ docs, empty, onRemove }: { docs: Doc[]; empty: string; onRemove(name: string): void }) {
  const { t } = useI18n();
  if (docs.length === 0) return <EmptyState scene="files" size="xs" title={empty} />;
  return (
    <ul class="vt-docs">
      {docs.map((d) => (
        <li key={d.name} class="vt-doc">
          <span class="vt-doc-icon" aria-hidden="true">
            <svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.3">
              <path d="M4 1.5h5l3.5 3.5v9.5h-8.5z M9 1.5V5h3.5" />
            </svg>
          </span>
          <span class="vt-doc-name" title={d.name}>
            {d.name}
          </span>
          {d.size > 0 && <span class="vt-doc-size">{docSizeText(d.size)}</span>}
          <button
            type="button"
            class="vt-icon-btn vt-doc-remove"
            aria-label={t("agents.removeDoc", { name: d.name })}
            title={t("agents.removeDoc", { name: d.name })}
            onClick={() => onRemove(d.name)}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

// An agent's reference documents and its document space. Before the agent exists, picked
// files wait in a pending list that goes out after the first save.
export function AgentDocuments({ agentId, pending, onPending }: Props) {
  const { t } = useI18n();
  const [docs, setDocs] = useState<Docs | null>(null);
  const workspace = useStore(appStore, (s) => s.info?.workspace);

  const reload = useCallback(async () => {
    if (!agentId) return;
    try {
      setDocs(readDocs(await commands.agentDocs(agentId)));
    } catch (e) {
      showError(e);
    }
  }, [agentId]);

  // Files may change outside the application: read them again when the window comes back.
  useEffect(() => {
    if (!agentId) return;
    void reload();
    const onFocus = () => void reload();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [agentId, reload]);

  const add = async () => {
    const paths = await pickFiles();
    if (paths.length === 0) return;
    if (!agentId) {
      onPending(addPending(pending, paths));
      return;
    }
    try {
      const n = await commands.agentDocsAdd(agentId, paths);
      toasts.success(t("agents.docsAdded", { n: Number(n) || 0 }));
      await reload();
    } catch (e) {
      showError(e);
    }
  };

  const remove = async (kind: "knowledge" | "files", name: string) => {
    if (!agentId) {
      onPending(removePending(pending, name));
      return;
    }
    if (kind === "files" && !(await askConfirm(t("agents.deleteFileConfirm", { name }), { danger: true }))) return;
    try {
      await commands.agentDocRemove(agentId, kind, name);
      await reload();
    } catch (e) {
      showError(e);
    }
  };

  // In a tab the computer that runs Vantrel may have no file manager to show the folder in:
  // then the user is told where the folder is.
  const openFolder = async (id: string) => {
    try {
      await commands.agentOpenFolder(id, "files");
    } catch (e) {
      if (inTab() && toAppError(e).code === "OPEN_FAILED" && typeof workspace === "string" && workspace) {
        toasts.error(t("tab.openFolderFailed", { path: spaceFolder(workspace, id) }));
      } else {
        showError(e);
      }
    }
  };

  const knowledge: Doc[] = agentId ? (docs?.knowledge ?? []) : pending.map((p) => ({ name: baseName(p), size: 0 }));

  return (
    <div class="vt-docs-blocks">
      <div class="vt-docs-block" data-docs="knowledge">
        <div class="vt-docs-head">
          <div>
            <div class="vt-label">{t("agents.knowledge")}</div>
            <div class="vt-hint">{t("agents.knowledgeHint")}</div>
          </div>
          <button type="button" class="vt-btn" onClick={() => void add()}>
            {t("agents.addDocs")}
          </button>
        </div>
        <DocList docs={knowledge} empty={t("agents.noDocs")} onRemove={(n) => void remove("knowledge", n)} />
      </div>
      <div class="vt-docs-block" data-docs="files">
        <div class="vt-docs-head">
          <div>
            <div class="vt-label">{t("agents.space")}</div>
            <div class="vt-hint">{t("agents.spaceHint")}</div>
          </div>
          {agentId && (
            <button
              type="button"
              class="vt-btn"
              onClick={() => void openFolder(agentId)}
            >
              {t("agents.openFolder")}
            </button>
          )}
        </div>
        {agentId ? (
          <DocList docs={docs?.files ?? []} empty={t("agents.spaceEmpty")} onRemove={(n) => void remove("files", n)} />
        ) : (
          <p class="vt-hint">{t("agents.spaceAfterSave")}</p>
        )}
      </div>
    </div>
  );
}

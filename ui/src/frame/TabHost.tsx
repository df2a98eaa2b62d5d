// What the page shows of its own in a browser tab: the line that says the program is gone
// (or was started again elsewhere, or does not answer this tab), the question for a folder's path where the window would
// show a folder picker, and a page the browser did not let open without a click.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, toAppError } from "../api/errors";
import { useI18n } from "../i18n";
import { useStore } from "../lib/store";
import { answerFolder, checkTypedFolder, folderAskStore, pageOfferStore, type FolderAsk } from "../shell/tab";
import { connectionStore } from "../state/connection";
import { updateStore } from "../state/update";
import "../screens/skills/controls.css";
import "./tab-host.css";

// Laid out by the frame at the top of the main area, so that what it shows moves down below
// it rather than under it.
export function ConnectionLine() {
  const { t } = useI18n();
  const link = useStore(connectionStore, (s) => s.link);
  const stalled = useStore(connectionStore, (s) => s.stalled);
  const updating = useStore(updateStore, (s) => s.phase === "installing");
  if (link === "up" && !stalled) return null;
  let title: string;
  let body: string;
  if (link === "up") {
    title = t("connection.stalledTitle");
    body = t("connection.stalledBody");
  } else if (link === "replaced") {
    title = updating ? t("connection.updatedTitle") : t("connection.replacedTitle");
    body = t("connection.replacedBody");
  } else {
    title = updating ? t("connection.restartingTitle") : t("connection.downTitle");
    body = updating ? t("connection.restartingBody") : t("connection.downBody");
  }
  return (
    <div class="vt-link-line" role="alert" data-link={link === "up" ? "stalled" : link} data-no-window-drag>
      <strong>{title}</strong>
      <span>{body}</span>
    </div>
  );
}

// The back end's refusal of a typed folder, in the page's language.
function folderError(e: unknown, typed: string, t: (k: string, p?: Record<string, string>) => string): string {
  const code = toAppError(e).code;
  if (code === "FOLDER_NOT_ABSOLUTE") return t("tab.folderNotAbsolute");
  if (code === "FOLDER_NOT_FOUND") return t("tab.folderNotFound", { path: typed });
  if (code === "NOT_A_FOLDER") return t("tab.notAFolder", { path: typed });
  return errorText(e);
}

// The question for one folder: its field starts with the folder given, so nothing typed
// before the first paint is lost.
function FolderForm({ ask }: { ask: FolderAsk }) {
  const { t } = useI18n();
  const [text, setText] = useState(ask.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      answerFolder(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const choose = async (e: Event) => {
    e.preventDefault();
    const typed = text.trim();
    if (!typed || busy) return;
    setBusy(true);
    try {
      answerFolder(await checkTypedFolder(typed));
    } catch (err) {
      setError(folderError(err, typed, t));
      setBusy(false);
    }
  };
  return (
    <div class="sk-confirm-backdrop" data-no-window-drag onClick={(e) => e.target === e.currentTarget && answerFolder(null)}>
      <form class="sk-confirm vt-folder-ask" role="dialog" aria-modal="true" aria-labelledby="vt-folder-ask-title" onSubmit={(e) => void choose(e)}>
        <h2 id="vt-folder-ask-title">{ask.title || t("tab.folderTitle")}</h2>
        <label for="vt-folder-ask-path">{t("tab.folderBody")}</label>
        <input
          id="vt-folder-ask-path"
          ref={field}
          class="sk-input vt-folder-ask-path"
          value={text}
          spellcheck={false}
          autoComplete="off"
          placeholder={t("tab.folderPlaceholder")}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? "vt-folder-ask-error" : undefined}
          onInput={(e) => {
            setText((e.target as HTMLInputElement).value);
            setError(null);
          }}
        />
        {error && (
          <p id="vt-folder-ask-error" class="vt-folder-ask-error" role="alert">
            {error}
          </p>
        )}
        <div class="sk-confirm-actions">
          <button type="button" class="sk-btn" onClick={() => answerFolder(null)}>
            {t("skills.cancel")}
          </button>
          <button type="submit" class="btn-primary" disabled={!text.trim() || busy}>
            {t("tab.folderChoose")}
          </button>
        </div>
      </form>
    </div>
  );
}

function FolderQuestion() {
  const ask = useStore(folderAskStore, (s) => s.ask);
  // Gone with the frame: nobody is left to answer.
  useEffect(() => () => answerFolder(null), []);
  return ask ? <FolderForm key={ask.id} ask={ask} /> : null;
}

function PageOffer() {
  const { t } = useI18n();
  const url = useStore(pageOfferStore, (s) => s.url);
  if (!url) return null;
  let host = url;
  try {
    host = new URL(url).host;
  } catch {
    // shown as it stands
  }
  const close = () => pageOfferStore.set({ url: null });
  return (
    <div class="vt-page-offer" role="status" data-no-window-drag>
      <span>{t("tab.pageBlocked")}</span>
      <a href={url} target="_blank" rel="noopener noreferrer" onClick={close}>
        {t("tab.openPage", { host })}
      </a>
      <button type="button" class="vt-page-offer-close" aria-label={t("common.close")} title={t("common.close")} onClick={close}>
        ×
      </button>
    </div>
  );
}

// Mounted once by the frame; shows nothing in the window.
export function TabHost() {
  return (
    <>
      <FolderQuestion />
      <PageOffer />
    </>
  );
}

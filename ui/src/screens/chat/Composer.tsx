// The box the user talks through: text with "@" mentions, the "To" and permission pickers,
// attachments from the dialog, drops and the clipboard, send / queue / stop, the queue and
// the status line under it.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { showError } from "../../api/errors";
import { SUGGEST_EVENT } from "../../api/events";
import type { Agent, Attachment, Session } from "../../api/types";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { firstReadyEngine } from "../../engines/readiness";
import { useReadiness } from "../../engines/useReadiness";
import { useI18n } from "../../i18n";
import { formatBytes } from "../../i18n/format";
import { isolated } from "../../i18n/isolate";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { inTab, listen, openDialog } from "../../shell";
import { chooseFilesInTab, readBase64, stageFiles } from "../../shell/tab";
import { app, appStore, draftKeyOf, NEW_DRAFT } from "../../state/app";
import { AttachmentThumb } from "./media";
import {
  appendMention,
  mentionedAgents,
  mentionListOpen,
  mentionMatches,
  mentionQuery,
  pastedName,
  takeMention,
} from "./mentions";
import { RunningChip } from "./Running";

export const MAX_ATTACHMENTS = 10;
// The longest message the back end takes, in characters (code points).
export const MAX_PROMPT_CHARS = 100_000;
const NO_DRAFT = { text: "", attachments: [] as Attachment[] };
const BOX_MAX_PX = 260;
const MODES = ["ask", "acceptEdits", "auto"] as const;
const CLI_ENGINES = new Set(["claude-code", "codex", "opencode"]);

// A small menu under a button; closes on a pick and on a press outside it.
function Picker(props: {
  label: string;
  class?: string;
  button: JSX.Element | string;
  children: (close: () => void) => JSX.Element;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [open]);
  return (
    <div class={`cp-picker ${props.class ?? ""}`} ref={root}>
      <button type="button" class="cp-picker-btn" aria-label={props.label} title={props.label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {props.button}
      </button>
      {open && (
        <div class="cp-menu" role="menu">
          {props.children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

function QueuePanel({ sessionId, running }: { sessionId: string; running: boolean }) {
  const { t } = useI18n();
  const queue = useStore(appStore, (s) => s.queued)[sessionId] ?? [];
  if (!queue.length) return null;
  return (
    <section class="cp-queue" aria-label={t("chat.queue")}>
      <header>
        <span aria-hidden="true">◷</span>
        <span>{running ? t("chat.queued", { n: queue.length }) : t("chat.queuePaused")}</span>
        {!running && (
          <button type="button" class="ch-link" onClick={() => void app.sendQueued(sessionId)}>
            {t("chat.queueSendNow")}
          </button>
        )}
      </header>
      <ol>
        {queue.map((q) => (
          <li key={q.id}>
            {q.attachments.length > 0 && <span class="cp-queue-files">📎 {q.attachments.length}</span>}
            <span class="cp-queue-text" dir="auto">
              {q.prompt}
            </span>
            <button type="button" class="rn-x" aria-label={t("chat.queueRemove")} title={t("chat.queueRemove")} onClick={() => app.removeQueued(sessionId, q.id)}>
              ×
            </button>
          </li>
        ))}
      </ol>
    </section>
  );
}

function Highlighted({ name, query }: { name: string; query: string }) {
  const i = query ? name.toLowerCase().indexOf(query.toLowerCase()) : -1;
  if (i < 0) return <>{name}</>;
  return (
    <>
      {name.slice(0, i)}
      <u>{name.slice(i, i + query.length)}</u>
      {name.slice(i + query.length)}
    </>
  );
}

export interface ComposerProps {
  session: Session | null;
  agent: Agent | null;
}

export function Composer({ session, agent }: ComposerProps) {
  const { t, intlLocale } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const runningIds = useStore(appStore, (s) => s.running);
  const readiness = useReadiness();
  // Each conversation keeps its own unsent text and files; a new one, each agent's own.
  const draftKey = draftKeyOf(session, agent);
  const shownKey = useRef(draftKey);
  const saved = appStore.get().drafts[draftKey] ?? NO_DRAFT;
  const [text, setText] = useState(saved.text);
  const [caret, setCaret] = useState(saved.text.length);
  const [attachments, setAttachments] = useState<Attachment[]>(saved.attachments);
  // The attaching flag: how many hand-overs are in flight (a pick, a drop and a paste may
  // overlap), read at once through the ref by a send that comes before the next render.
  const [inFlight, setInFlight] = useState(0);
  const attachingNow = useRef(0);
  const attaching = inFlight > 0;
  const [dragging, setDragging] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLTextAreaElement>(null);
  const composing = useRef(false);
  // Handlers registered once read the latest list through this.
  const current = useRef(attachments);
  current.current = attachments;

  const running = !!session && runningIds.includes(session.id);
  const mentioned = useMemo(() => mentionedAgents(text, agents), [text, agents]);
  const addressed: Agent[] = mentioned.length
    ? mentioned.map((id) => agents.find((a) => a.id === id)!).filter(Boolean)
    : agent
      ? [agent]
      : [];
  const unknown = readiness.engines === null;
  const noEngine = unknown ? [] : addressed.filter((a) => !firstReadyEngine((a.priority as string[]) ?? [], readiness));
  const blocked = addressed.length === 0 || (!unknown && noEngine.length === addressed.length);
  const hasContent = text.trim() !== "" || attachments.length > 0;

  const query = mentionQuery(text, caret);
  const matches = query ? mentionMatches(query.query, agents) : [];
  const listOpen = !!query && mentionListOpen(query.query, matches);
  const entries = matches.length + 1;

  // Another conversation shows its own draft; the draft outlives a visit to another view.
  useLayoutEffect(() => {
    if (shownKey.current === draftKey) return;
    shownKey.current = draftKey;
    const d = appStore.get().drafts[draftKey] ?? NO_DRAFT;
    setText(d.text);
    setCaret(d.text.length);
    setAttachments(d.attachments);
  }, [draftKey]);
  useEffect(() => app.setDraft(shownKey.current, { text, attachments }), [text, attachments]);
  // Reset in the render's own commit: a key pressed right after typing (ArrowDown) must
  // move from the new list's first entry, not be undone by a reset after the paint.
  useLayoutEffect(() => setHighlight(0), [query?.query]);
  useEffect(() => box.current?.focus(), [session?.id]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, BOX_MAX_PX)}px`;
  }, [text]);
  useLayoutEffect(() => {
    const el = box.current;
    if (el && document.activeElement === el && el.selectionStart !== caret) el.setSelectionRange(caret, caret);
  }, [caret, text]);

  const setTextAt = (next: string, at: number) => {
    setText(next);
    setCaret(at);
  };

  useEffect(() => {
    const onSuggest = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      const next = typeof detail === "string" ? detail : "";
      setTextAt(next, next.length);
      box.current?.focus();
    };
    window.addEventListener(SUGGEST_EVENT, onSuggest);
    return () => window.removeEventListener(SUGGEST_EVENT, onSuggest);
  }, []);

  const beginAttaching = () => setInFlight(++attachingNow.current);
  const endAttaching = () => setInFlight(--attachingNow.current);

  // How many of `count` new files fit beside those chosen; the limit is said when not all do.
  const roomFor = (count: number) => {
    const room = MAX_ATTACHMENTS - current.current.length;
    if (count > room) toasts.error(t("chat.attachLimit", { count: MAX_ATTACHMENTS }));
    return Math.max(room, 0);
  };

  const addPaths = async (paths: string[]) => {
    if (!paths.length) return;
    const room = roomFor(paths.length);
    if (room <= 0) return;
    beginAttaching();
    try {
      const added = (await commands.attachmentsAdd(paths.slice(0, room))) ?? [];
      setAttachments((list) => [...list, ...added].slice(0, MAX_ATTACHMENTS));
    } catch (e) {
      showError(e);
    } finally {
      endAttaching();
      box.current?.focus();
    }
  };
  const addRef = useRef(addPaths);
  addRef.current = addPaths;

  // Files picked or dropped in a browser tab go to the back end first, piece by piece; the
  // composer is attaching from the moment they are known, so nothing is sent without them.
  const addFiles = async (files: File[]) => {
    if (!files.length) return;
    const room = roomFor(files.length);
    if (room <= 0) return;
    beginAttaching();
    try {
      await addPaths(await stageFiles(files.slice(0, room)));
    } finally {
      endAttaching();
    }
  };
  const addFilesRef = useRef(addFiles);
  addFilesRef.current = addFiles;

  // Drops come from the window shell with the files' paths, or in a tab with the files.
  useEffect(() => {
    let un: (() => void) | null = null;
    let gone = false;
    void listen<{ type?: string; paths?: unknown }>("drag-drop", (p) => {
      const type = p?.type;
      if (type === "enter" || type === "over") setDragging(true);
      else if (type === "leave") setDragging(false);
      else if (type === "drop") {
        setDragging(false);
        const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
        void addRef.current(paths);
      }
    }).then((fn) => {
      if (gone) fn();
      else un = fn;
    });
    const over = (e: DragEvent) => {
      if (e.dataTransfer?.types.includes("Files")) setDragging(true);
    };
    const leave = (e: DragEvent) => {
      if (!e.relatedTarget) setDragging(false);
    };
    // In a browser tab the drop itself carries the files: they go to the back end first.
    const drop = (e: DragEvent) => {
      setDragging(false);
      const files = Array.from(e.dataTransfer?.files ?? []);
      if (!inTab() || files.length === 0) return;
      void addFilesRef.current(files);
    };
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      gone = true;
      un?.();
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);

  const pickFiles = async () => {
    if (inTab()) {
      await addFiles(await chooseFilesInTab({ multiple: true, directory: false }));
      return;
    }
    let chosen: string | string[] | null = null;
    try {
      chosen = await openDialog({ multiple: true, directory: false });
    } catch {
      chosen = null;
    }
    const paths = typeof chosen === "string" ? [chosen] : Array.isArray(chosen) ? chosen : [];
    await addPaths(paths.filter((p) => typeof p === "string"));
  };

  const onPaste = async (e: ClipboardEvent) => {
    const files = Array.from(e.clipboardData?.files ?? []);
    if (!files.length) return;
    e.preventDefault();
    const room = roomFor(files.length);
    if (room <= 0) return;
    beginAttaching();
    try {
      for (const [i, f] of files.slice(0, room).entries()) {
        const name = pastedName(f.name, f.type, Date.now(), i + 1);
        const a = await commands.attachmentsPaste(name, await readBase64(f));
        setAttachments((list) => [...list, a].slice(0, MAX_ATTACHMENTS));
      }
    } catch (err) {
      showError(err);
    } finally {
      endAttaching();
    }
  };

  const take = (index: number) => {
    if (!query) return;
    const a = matches[index];
    if (!a) {
      app.editAgent("new");
      return;
    }
    const next = takeMention(text, caret, query.at, a.name);
    setTextAt(next.text, next.caret);
    box.current?.focus();
  };

  const send = async () => {
    const prompt = text.trim();
    const files = attachments;
    if ((!prompt && !files.length) || blocked || attachingNow.current > 0) return;
    // Refused here, with the back end's limit, so the text stays where it was typed.
    if ([...prompt].length > MAX_PROMPT_CHARS) {
      toasts.error(t("chat.tooLong", { max: new Intl.NumberFormat(intlLocale).format(MAX_PROMPT_CHARS) }));
      return;
    }
    const from = shownKey.current;
    setTextAt("", 0);
    setAttachments([]);
    if (running) {
      app.enqueue(prompt, mentioned, files);
      return;
    }
    const ok = await app.send(prompt, mentioned, files);
    if (!ok) {
      // Nothing typed is lost: the text and files go back to their conversation (a new
      // one may have been made for them meanwhile).
      if (from.startsWith(NEW_DRAFT) || shownKey.current === from) {
        setTextAt(prompt, prompt.length);
        setAttachments(files);
      } else {
        app.setDraft(from, { text: prompt, attachments: files });
      }
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const ime = e.isComposing || composing.current;
    if (listOpen && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      setHighlight((h) => (h + (e.key === "ArrowDown" ? 1 : entries - 1)) % entries);
      return;
    }
    if (listOpen && (e.key === "Enter" || e.key === "Tab") && !ime) {
      e.preventDefault();
      take(highlight);
      return;
    }
    if (e.key === "Enter" && !e.shiftKey && !ime) {
      e.preventDefault();
      void send();
    }
  };

  const pickTo = (a: Agent) => {
    if (!session) {
      app.selectAgent(a.id);
      return;
    }
    if (mentioned.includes(a.id)) return;
    const next = appendMention(text, a.name);
    setTextAt(next, next.length);
    box.current?.focus();
  };

  const pickMode = async (mode: string) => {
    if (!session || mode === session.permissionMode) return;
    const wasRunning = running;
    if (!(await app.updateSession(session.id, { permissionMode: mode }))) return;
    if (wasRunning) toasts.message(CLI_ENGINES.has(String(session.engine)) ? t("chat.modeNext") : t("chat.modeNow"));
  };

  const placeholder = running
    ? t("chat.placeholderQueue")
    : agent
      ? t("chat.placeholderAgent", { name: agent.name })
      : t("chat.placeholder");
  const sendLabel = running ? t("chat.queueSend") : t("chat.send");
  const sendTip = blocked ? t("chat.connectFirst") : running ? t("chat.queueSend") : t("chat.enterHint");
  const mode = typeof session?.permissionMode === "string" ? session.permissionMode : null;

  return (
    <div class="cp">
      {session && <QueuePanel sessionId={session.id} running={running} />}
      <div class={`cp-frame${dragging ? " is-dragging" : ""}`}>
        {listOpen && query && (
          <ul class="cp-mentions" role="listbox" aria-label={t("chat.mentionList")}>
            {matches.map((a, i) => (
              <li
                key={a.id}
                role="option"
                aria-selected={i === highlight}
                class={i === highlight ? "is-active" : undefined}
                onMouseDown={(e) => {
                  e.preventDefault();
                  take(i);
                }}
              >
                <AgentAvatar agent={a} size="row" />
                <span class="cp-mention-name">
                  <Highlighted name={a.name} query={query.query} />
                </span>
                {typeof a.description === "string" && a.description && <span class="cp-mention-desc">{a.description}</span>}
              </li>
            ))}
            <li
              role="option"
              aria-selected={highlight === matches.length}
              class={`cp-mention-create${highlight === matches.length ? " is-active" : ""}`}
              onMouseDown={(e) => {
                e.preventDefault();
                take(matches.length);
              }}
            >
              + {t("chat.mentionCreate")}
            </li>
          </ul>
        )}
        {attachments.length > 0 && (
          <ul class="cp-files" aria-label={t("chat.attach")}>
            {attachments.map((a, i) => (
              <li key={`${a.path}-${i}`} class="cp-file">
                <AttachmentThumb attachment={a} class="is-small" />
                <span class="cp-file-name" title={a.name}>
                  {a.name}
                </span>
                {typeof a.size === "number" && <span class="cp-file-size">{formatBytes(a.size, intlLocale)}</span>}
                <button
                  type="button"
                  class="rn-x"
                  aria-label={t("chat.attachRemove", { name: a.name })}
                  onClick={() => setAttachments((list) => list.filter((_, j) => j !== i))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        <textarea
          ref={box}
          class="cp-box"
          rows={1}
          value={text}
          placeholder={placeholder}
          aria-label={t("chat.placeholder")}
          onInput={(e) => setTextAt(e.currentTarget.value, e.currentTarget.selectionStart ?? e.currentTarget.value.length)}
          onKeyDown={onKeyDown}
          onKeyUp={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
          onClick={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
          onPaste={(e) => void onPaste(e)}
        />
        <div class="cp-controls">
          <button
            type="button"
            class="ch-icon"
            aria-label={t("chat.attach")}
            title={t("chat.attach")}
            disabled={attaching || attachments.length >= MAX_ATTACHMENTS}
            onClick={() => void pickFiles()}
          >
            {attaching ? (
              <span class="ch-spinner" />
            ) : (
              <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.7" aria-hidden="true">
                <path d="M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4L15 6.9" />
              </svg>
            )}
          </button>
          {addressed[0] && (
            <Picker
              label={t("chat.to")}
              class="cp-to"
              button={
                <>
                  <AgentAvatar agent={addressed[0]} size="xs" />
                  <span>
                    <bdi>{addressed[0].name}</bdi>
                    {addressed.length > 1 ? ` +${addressed.length - 1}` : ""}
                  </span>
                </>
              }
            >
              {(close) => (
                <>
                  {agents.map((a) => (
                    <button
                      key={a.id}
                      type="button"
                      role="menuitem"
                      class={addressed.some((x) => x.id === a.id) ? "is-current" : undefined}
                      onClick={() => {
                        close();
                        pickTo(a);
                      }}
                    >
                      <AgentAvatar agent={a} size="xs" />
                      {a.name}
                    </button>
                  ))}
                </>
              )}
            </Picker>
          )}
          {session && mode && (
            <Picker label={t("settings.defaultMode")} class="cp-mode" button={t(`mode.${mode}_short`)}>
              {(close) => (
                <>
                  {MODES.map((m) => (
                    <button
                      key={m}
                      type="button"
                      role="menuitem"
                      class={m === mode ? "is-current" : undefined}
                      onClick={() => {
                        close();
                        void pickMode(m);
                      }}
                    >
                      {t(`mode.${m}`)}
                    </button>
                  ))}
                </>
              )}
            </Picker>
          )}
          <span class="cp-gap" />
          {running && !hasContent ? (
            <button type="button" class="cp-send is-stop" aria-label={t("chat.stop")} title={t("chat.stop")} onClick={() => void app.cancel()}>
              <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
                <rect x="3" y="3" width="10" height="10" rx="1.5" fill="currentColor" />
              </svg>
            </button>
          ) : (
            <button
              type="button"
              class="cp-send"
              aria-label={sendLabel}
              title={sendTip}
              disabled={!hasContent || blocked || attaching}
              onClick={() => void send()}
            >
              <svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">
                <path d="M8 13V3M3.5 7.5L8 3l4.5 4.5" />
              </svg>
            </button>
          )}
        </div>
        {dragging && <div class="cp-drop">{t("chat.dropFiles")}</div>}
      </div>
      <div class="cp-status">
        {mentioned.length > 1 &&
          mentioned.slice(1).map((id) => {
            const a = agents.find((x) => x.id === id);
            return a ? (
              <span key={id} class="cp-also">
                <AgentAvatar agent={a} size="xs" />+ {a.name}
              </span>
            ) : null;
          })}
        {unknown ? (
          <span class="cp-hint">{t("chat.checkingEngine")}</span>
        ) : noEngine.length > 0 ? (
          <span class="cp-hint is-warn">
            ⚠ {isolated(t("chat.agentNoEngine"), { name: noEngine.map((a) => a.name).join(", ") })}{" "}
            <button type="button" class="ch-link" onClick={() => app.editAgent(noEngine[0]!.id)}>
              {t("chat.setUpEngines")}
            </button>
          </span>
        ) : agents.length > 1 && mentioned.length === 0 ? (
          <span class="cp-hint">{t("chat.mentionHint")}</span>
        ) : null}
        <span class="cp-gap" />
        <RunningChip align="right" />
      </div>
    </div>
  );
}

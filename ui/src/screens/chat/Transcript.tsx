// The conversation as the user reads it: one entry per message, tool group, approval,
// notice or speaker change, then the working row and the usage line.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Agent, Attachment, Session } from "../../api/types";
import { showError } from "../../api/errors";
import { AgentAvatar } from "../../avatar/AgentAvatar";
import { useI18n } from "../../i18n";
import { formatBytes, formatCompact, formatCredits, timeOrDate } from "../../i18n/format";
import { isolated } from "../../i18n/isolate";
import { lookup, type Dict } from "../../i18n/translate";
import { app, type Usage } from "../../state/app";
import type { TranscriptItem } from "../../state/transcript";
import { StreamingMarkdown } from "./Markdown";
import { AttachmentThumb, FileIcon, loneImageBox } from "./media";
import { ApprovalCard } from "./Running";
import { ToolGroupCard } from "./ToolCards";
import { groupItems } from "./tools";
import en from "../../i18n/locales/en";
import { askConfirm } from "../../frame/ConfirmDialog";

type UserItem = Extract<TranscriptItem, { kind: "user" }>;
type NoticeItem = Extract<TranscriptItem, { kind: "notice" }>;
type SpeakerItem = Extract<TranscriptItem, { kind: "speaker" }>;

const COPIED_MS = 1500;

function Attachments({ list }: { list: Attachment[] }) {
  const { intlLocale } = useI18n();
  const images = list.filter((a) => typeof a.image === "string" && a.image);
  const files = list.filter((a) => !(typeof a.image === "string" && a.image));
  return (
    <div class="ch-user-files">
      {images.length > 0 && (
        <div class={`ch-user-images${images.length === 1 ? " is-single" : ""}`}>
          {images.map((a) => (
            <AttachmentThumb key={a.path} attachment={a} box={images.length === 1 ? loneImageBox(a) : undefined} />
          ))}
        </div>
      )}
      {files.map((a) => (
        <span key={a.path} class="ch-file-chip" title={a.path}>
          <FileIcon />
          <span class="ch-file-name" dir="auto">{a.name}</span>
          {typeof a.size === "number" && <span class="ch-file-size">{formatBytes(a.size, intlLocale)}</span>}
        </span>
      ))}
    </div>
  );
}

function RewindIcon() {
  return (
    <svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
      <path d="M4 5v5h5" />
      <path d="M5.5 14.5A7 7 0 1 0 7 7.3L4 10" />
    </svg>
  );
}

function ForkIcon() {
  return (
    <svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true">
      <circle cx="6" cy="5" r="2" />
      <circle cx="18" cy="5" r="2" />
      <circle cx="12" cy="19" r="2" />
      <path d="M6 7v2a4 4 0 0 0 4 4h4a4 4 0 0 0 4-4V7M12 13v4" />
    </svg>
  );
}

// Rewind (desktop conversations only) and fork, on one user message.
function HistoryButtons({ session, item, running }: { session: Session; item: UserItem; running: boolean }) {
  const { t } = useI18n();
  const rewind = async () => {
    if (!(await askConfirm(t("chat.rewindConfirm"), { confirm: t("chat.rewind") }))) return;
    void app.rewindTo(session.id, item.messageId);
  };
  const rewindLabel = running ? t("chat.rewindBusy") : t("chat.rewind");
  return (
    <>
      {(session.origin ?? "desktop") === "desktop" && (
        <button type="button" class="ch-icon is-small" aria-label={rewindLabel} title={rewindLabel} disabled={running} onClick={() => void rewind()}>
          <RewindIcon />
        </button>
      )}
      <button type="button" class="ch-icon is-small" aria-label={t("chat.fork")} title={t("chat.fork")} onClick={() => void app.forkFrom(session.id, item.messageId)}>
        <ForkIcon />
      </button>
    </>
  );
}

function UserMessage({ item, session, running }: { item: UserItem; session: Session; running: boolean }) {
  const { t, intlLocale } = useI18n();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () =>
    navigator.clipboard.writeText(item.text).then(() => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    }, showError);
  const at = new Date(item.at);
  return (
    <div class="ch-user" data-kind="user" data-message-id={item.messageId}>
      {item.attachments.length > 0 && <Attachments list={item.attachments} />}
      {item.text && (
        <div class="ch-bubble" dir="auto">
          {item.text}
        </div>
      )}
      <div class="ch-user-actions">
        <time dateTime={at.toISOString()} title={at.toLocaleString(intlLocale)}>
          {timeOrDate(item.at, intlLocale)}
        </time>
        <button type="button" class="ch-link" onClick={() => void copy()}>
          {copied ? `✓ ${t("chat.copied")}` : t("chat.copy")}
        </button>
        {item.messageId > 0 && <HistoryButtons session={session} item={item} running={running} />}
      </div>
    </div>
  );
}

function Speaker({ item, agents, speaking }: { item: SpeakerItem; agents: Agent[]; speaking: boolean }) {
  const { t, intlLocale } = useI18n();
  const agent = agents.find((a) => a.id === item.agentId);
  return (
    <div class="ch-speaker" data-kind="speaker">
      {agent ? <AgentAvatar agent={agent} size="xs" state={speaking ? "speaking" : "idle"} live={speaking} /> : <span class="ch-gone-avatar" />}
      <strong>
        <bdi>{agent ? agent.name : t("chat.removedAgent")}</bdi>
      </strong>
      {Number.isFinite(item.at) && (
        <span class="ch-faint">
          {new Intl.DateTimeFormat(intlLocale, { hour: "2-digit", minute: "2-digit" }).format(new Date(item.at))}
        </span>
      )}
    </div>
  );
}

const MUTED_NOTICES = new Set(["ENGINE_FALLBACK", "ACCOUNT_FALLBACK", "MODEL_RETRY", "MEMORY_SAVED"]);
// Codes whose text is followed by the back end's own message: the engine's output, or the
// reason each engine could not answer (a refused key, a failed connection), or which MCP
// server failed and why.
const RAW_AFTER = new Set([
  "CLI_FAILED",
  "CLI_AUTH",
  "CODEX_AUTH",
  "CLI_LIMIT",
  "NO_CLI_ACCOUNT",
  "MODEL_ERROR",
  "NO_ENGINE_READY",
  "INVALID_API_KEY",
  "NETWORK_ERROR",
  "TIMEOUT",
  "MCP_SERVER_FAILED",
]);

function Notice({ item }: { item: NoticeItem }) {
  const { t } = useI18n();
  if (MUTED_NOTICES.has(item.code)) {
    return (
      <div class="ch-notice is-muted" data-kind="notice" data-code={item.code}>
        <span aria-hidden="true">⇄</span>
        <span class="ch-pre">{item.message}</span>
      </div>
    );
  }
  if (item.code === "USER_INTERRUPTED") {
    return (
      <div class="ch-notice is-muted" data-kind="notice" data-code={item.code}>
        <span aria-hidden="true">■</span>
        <span>{t("errors.USER_INTERRUPTED")}</span>
      </div>
    );
  }
  const key = `errors.${item.code}`;
  // Whether a translation exists, in the language in force or in English.
  // A refused input names what was refused in its own message (as error toasts do).
  const translated = lookup(en as unknown as Dict, key) !== undefined && !(item.code === "VALIDATION_ERROR" && item.message.trim());
  const text = translated ? t(key) : item.message;
  return (
    <div class="ch-notice is-error" data-kind="notice" data-code={item.code} role="alert">
      <span aria-hidden="true">!</span>
      <div>
        <p class="ch-pre">{text}</p>
        {translated && RAW_AFTER.has(item.code) && item.message && <pre class="ch-raw">{item.message}</pre>}
      </div>
    </div>
  );
}

function UsageLine({ usage }: { usage: Usage }) {
  const { t, intlLocale } = useI18n();
  const parts = [
    t("chat.usage", {
      input: formatCompact(usage.inputTokens, intlLocale),
      output: formatCompact(usage.outputTokens, intlLocale),
    }),
  ];
  if (usage.credits !== null) parts.push(t("chat.usageCredits", { credits: formatCredits(usage.credits, intlLocale) }));
  if (usage.costUsd !== null) parts.push(t("chat.usageCost", { cost: usage.costUsd.toFixed(3) }));
  return (
    <p class="ch-usage" data-kind="usage">
      {parts.join(" · ")}
    </p>
  );
}

function originBanner(session: Session, t: (k: string, p?: Record<string, string>) => string): string | null {
  const origin = session.origin ?? "desktop";
  if (origin === "desktop") return null;
  if (origin === "remote") return t("chat.remoteOrigin");
  return t("chat.readOnlyOrigin", { origin: t(`origin.${origin}`) });
}

// A long answer lays out only its runs of blocks near the view (content-visibility), each at
// a guessed height until then: the end measured over guesses is not the end once the runs it
// lands on are drawn. So the runs within one view of the end are laid out first, then the
// anchor is scrolled into view; after the next frame they go back to the browser's care
// (keeping their measured size).
function scrollToEnd(anchor: HTMLElement) {
  const scroller = anchor.closest<HTMLElement>(".ch-transcript");
  const forced: HTMLElement[] = [];
  if (scroller) {
    const chunks = scroller.querySelectorAll<HTMLElement>(".md-chunk");
    for (let i = chunks.length - 1; i >= 0; i--) {
      const chunk = chunks[i]!;
      chunk.style.contentVisibility = "visible";
      forced.push(chunk);
      if (anchor.getBoundingClientRect().top - chunk.getBoundingClientRect().top >= scroller.clientHeight) break;
    }
  }
  anchor.scrollIntoView?.({ block: "end" });
  if (forced.length && typeof requestAnimationFrame === "function") {
    requestAnimationFrame(() => forced.forEach((c) => c.style.removeProperty("content-visibility")));
  }
}

export interface TranscriptProps {
  session: Session;
  items: TranscriptItem[];
  agents: Agent[];
  agent: Agent | null;
  running: boolean;
  usage: Usage | undefined;
}

export function Transcript({ session, items, agents, agent, running, usage }: TranscriptProps) {
  const { t } = useI18n();
  const anchor = useRef<HTMLDivElement>(null);
  const entries = groupItems(items);
  const lastSpeaker = [...items].reverse().find((i): i is SpeakerItem => i.kind === "speaker");
  const workingAgent = (lastSpeaker && agents.find((a) => a.id === lastSpeaker.agentId)) || agent;
  const banner = originBanner(session, t);

  // New entries and a change of the running flag scroll to the end; text growing inside an
  // entry does not. The end of a run counts until its stored reply has taken the place of
  // the streamed one: that swap keeps the count but changes the last item (and the streamed
  // text may not have been drawn in full when the run ended).
  const lastId = items[items.length - 1]?.id;
  useLayoutEffect(() => {
    if (anchor.current) scrollToEnd(anchor.current);
  }, [items.length, running, lastId]);

  return (
    <div class="ch-transcript" role="log">
      <div class="ch-column">
        {banner && <p class="ch-banner">{banner}</p>}
        {entries.map((e) => {
          if (e.kind === "tools") return <ToolGroupCard key={e.id} tools={e.tools} />;
          const it = e.item;
          switch (it.kind) {
            case "user":
              return <UserMessage key={it.id} item={it} session={session} running={running} />;
            case "assistant":
              return (
                <div key={it.id} class="ch-assistant" data-kind="assistant" data-streaming={it.streaming ? "true" : undefined}>
                  <StreamingMarkdown text={it.text} streaming={!!it.streaming} />
                </div>
              );
            case "speaker":
              return <Speaker key={it.id} item={it} agents={agents} speaking={running && it === lastSpeaker} />;
            case "approval":
              return <ApprovalCard key={it.id} item={it} />;
            case "divider":
              return (
                <div key={it.id} class="ch-divider" data-kind="divider">
                  <span>{t("chat.compacted")}</span>
                </div>
              );
            case "notice":
              return <Notice key={it.id} item={it} />;
            default:
              return null;
          }
        })}
        {running && (
          <div class="ch-working" data-kind="working">
            {workingAgent && <AgentAvatar agent={workingAgent} size="xs" state="thinking" live />}
            <span>{workingAgent ? isolated(t("chat.workingAs"), { name: workingAgent.name }) : t("chat.working")}</span>
            <button type="button" class="ch-pill" onClick={() => void app.cancel()}>
              {t("chat.stop")}
            </button>
          </div>
        )}
        {usage && <UsageLine usage={usage} />}
        <div ref={anchor} class="ch-anchor" />
      </div>
    </div>
  );
}

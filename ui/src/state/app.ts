import { commands } from "../api/client";
import { showError } from "../api/errors";
import { onAgentEvent, onAuthExpired, suggest } from "../api/events";
import type {
  Agent,
  AgentEventEnvelope,
  AppConfig,
  AppInfo,
  Attachment,
  Session,
  User,
} from "../api/types";
import { t } from "../i18n";
import { baseName } from "../i18n/format";
import { createStore } from "../lib/store";
import { toasts } from "../lib/toast";
import { randomUuid } from "../lib/uuid";
import { resetDraftsForTests } from "./drafts";
import { applyLiveEvent, historyItems, shownItems, type TranscriptItem } from "./transcript";

export type ViewId =
  | "chat"
  | "agent"
  | "monitor"
  | "memory"
  | "kits"
  | "skills"
  | "schedules"
  | "bots"
  | "cloud"
  | "settings";

export interface QueuedMessage {
  id: string;
  prompt: string;
  agents: string[];
  attachments: Attachment[];
}

export interface Usage {
  inputTokens: number;
  outputTokens: number;
  credits: number | null;
  costUsd: number | null;
}

// What the composer holds for one conversation while the user is in another one or away
// from the chat view.
export interface Draft {
  text: string;
  attachments: Attachment[];
}

export const NEW_DRAFT = "new:";

// Where the composer keeps what is typed: the conversation's, or for a new conversation the
// addressed agent's, so switching agents never carries a text to the other one.
export function draftKeyOf(session: { id: string } | null, agent: { id: string } | null): string {
  return session ? session.id : NEW_DRAFT + (agent?.id ?? "");
}

export interface EngineRun {
  agentId: string | null;
  engine: string;
  skipped: { engine: string; reason: string }[];
}

export interface AppState {
  ready: boolean;
  info: AppInfo | null;
  config: AppConfig | null;
  engines: Record<string, unknown> | null;
  secrets: Record<string, boolean>;
  user: User | null;
  account: Record<string, unknown> | null;
  connector: Record<string, unknown> | null;
  sessions: Session[];
  agents: Agent[];
  agentId: string | null;
  editing: string | null;
  activeId: string | null;
  view: ViewId;
  stored: Record<string, TranscriptItem[]>;
  // Sessions whose messages are being read while none of them is held yet: the chat shows
  // such a conversation as loading, not as a new one (the read may wait behind work on the
  // session, such as a rewind finished at start).
  reading: string[];
  live: Record<string, TranscriptItem[]>;
  running: string[];
  // Per session, the event number of a "started" this window saw: its live items hold that
  // turn from its beginning, until the stored messages take over when it has finished.
  liveTurns: Record<string, number>;
  queued: Record<string, QueuedMessage[]>;
  usage: Record<string, Usage>;
  engineRun: Record<string, EngineRun>;
  seq: number;
  // Unsent text and files per conversation: a session id, or NEW_DRAFT and the agent's id
  // for a new conversation with that agent.
  drafts: Record<string, Draft>;
}

export const initialAppState = (): AppState => ({
  ready: false,
  info: null,
  config: null,
  engines: null,
  secrets: {},
  user: null,
  account: null,
  connector: null,
  sessions: [],
  agents: [],
  agentId: null,
  editing: null,
  activeId: null,
  view: "chat",
  stored: {},
  reading: [],
  live: {},
  running: [],
  liveTurns: {},
  queued: {},
  usage: {},
  engineRun: {},
  seq: 0,
  drafts: {},
});

export const appStore = createStore<AppState>(initialAppState());

const get = () => appStore.get();
const set = appStore.set;

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

const withEntry = <T>(map: Record<string, T>, key: string, value: T) => ({ ...map, [key]: value });

function addRunning(id: string) {
  set((s) => (s.running.includes(id) ? {} : { running: [...s.running, id] }));
}

function removeRunning(id: string) {
  set((s) => ({ running: s.running.filter((x) => x !== id) }));
}

export function activeSession(s: AppState = get()): Session | null {
  return s.sessions.find((x) => x.id === s.activeId) ?? null;
}

export function transcriptOf(s: AppState, id: string): TranscriptItem[] {
  return shownItems(s.stored[id] ?? [], s.live[id] ?? [], id in s.liveTurns);
}

// A live item as it stays once its run can no longer go on.
function stopped(it: TranscriptItem): TranscriptItem {
  if (it.kind === "assistant" && it.streaming) return { ...it, streaming: false };
  if (it.kind === "tool" && it.running) return { ...it, running: false };
  return it;
}

let subscribed = false;
// Sessions deleted in this window: a late event of their run or a sessions list read before
// the delete must not bring them back.
const deleted = new Set<string>();
const notDeleted = (list: Session[]) => list.filter((x) => !deleted.has(x.id));
// Sessions whose current run said "started". A run refused before it started (a message
// over the length limit, a busy or missing session) ends with only a notice, which is
// stored nowhere: it stays on screen after "finished".
const started = new Set<string>();
// Reads of a session's messages: only the newest one's answer is applied, so a read sent
// when a turn started that answers late cannot put back a transcript without the reply.
const reads = new Map<string, number>();
// What a finished turn takes out of a session's live items (its streamed reply, which is
// stored now): done in the same change that shows the stored messages, so the reply is on
// screen once, never twice for a moment nor not at all.
const settling = new Map<string, { take: (live: TranscriptItem[]) => TranscriptItem[]; turn?: number }>();

export type ConfigChange = AppConfig | ((current: AppConfig) => AppConfig);
let configQueue: Promise<unknown> = Promise.resolve();

async function dispatch(
  sessionId: string,
  prompt: string,
  agents: string[],
  attachments: Attachment[],
): Promise<boolean> {
  addRunning(sessionId);
  set((s) => ({ live: withEntry(s.live, sessionId, []) }));
  try {
    await commands.send(sessionId, prompt, agents, attachments);
    return true;
  } catch (e) {
    removeRunning(sessionId);
    showError(e);
    return false;
  }
}

// A session's turn ended: its items leave once its stored messages are read (a refused turn
// keeps its notices); a next turn's items, should its start come first, stay.
function settleEnded(sid: string, keepNotices: boolean): Promise<void> {
  started.delete(sid);
  const s = get();
  const ended = new Set((s.live[sid] ?? []).filter((x) => !(keepNotices && x.kind === "notice")).map((x) => x.id));
  settling.set(sid, { take: (live) => live.filter((x) => !ended.has(x.id)), turn: s.liveTurns[sid] });
  return app.loadMessages(sid);
}

export const app = {
  async boot(): Promise<void> {
    if (!subscribed) {
      subscribed = true;
      void onAgentEvent((env) => app.handleEvent(env));
      void onAuthExpired(() => {
        set({ user: null, account: null, connector: null });
        toasts.message(t("account.expired"));
      });
    }
    const calls = [
      commands.appInfo(),
      commands.configGet(),
      commands.sessions(),
      commands.running(),
      commands.secretStatus(),
      commands.agents(),
    ] as const;
    const [info, config, sessions, running, secrets, agents] = await Promise.allSettled(calls);
    // Every load that succeeded is kept, so one failure does not leave Settings empty.
    const patch: Partial<AppState> = { ready: true };
    if (info.status === "fulfilled") patch.info = info.value;
    if (config.status === "fulfilled") patch.config = config.value;
    if (sessions.status === "fulfilled") patch.sessions = sessions.value ?? [];
    if (running.status === "fulfilled") patch.running = [...new Set(running.value ?? [])];
    if (secrets.status === "fulfilled") patch.secrets = secrets.value ?? {};
    if (agents.status === "fulfilled") {
      const list = agents.value ?? [];
      patch.agents = list;
      patch.agentId = list[0]?.id ?? null;
    }
    for (const r of [info, config, sessions, running, secrets, agents]) {
      if (r.status === "rejected") showError(r.reason);
    }
    set(patch);
    void app.refreshEngines();
    let user: User | null;
    try {
      user = await commands.authRestore();
    } catch {
      return;
    }
    await app.setUser(user ?? null);
  },

  setView(view: ViewId) {
    set({ view });
  },

  setDraft(key: string, draft: Draft) {
    set((s) => {
      const empty = draft.text === "" && draft.attachments.length === 0;
      if (empty) return key in s.drafts ? { drafts: without(s.drafts, key) } : {};
      return { drafts: withEntry(s.drafts, key, draft) };
    });
  },

  // The events of a gap are lost (the tab's event stream was cut and opened again): what the
  // page shows is read again as at start, and a turn that ended in the gap shows as stored,
  // as its lost "finished" would have done. The selected agent stays.
  async resync(): Promise<void> {
    const agentId = get().agentId;
    const before = get().running;
    await app.boot();
    const s = get();
    if (agentId && s.agents.some((a) => a.id === agentId)) set({ agentId });
    const ended = before.filter((sid) => !s.running.includes(sid));
    for (const sid of ended) void settleEnded(sid, false);
    if (s.activeId && !ended.includes(s.activeId)) void app.loadMessages(s.activeId);
  },

  // The program that served this tab is gone: none of its runs goes on. What was typed and
  // queued stays, and a streamed answer as far as it came.
  dropRunning() {
    started.clear();
    settling.clear();
    set((s) => ({
      running: [],
      live: Object.fromEntries(Object.entries(s.live).map(([id, items]) => [id, items.map(stopped)])),
    }));
  },

  async refreshSessions() {
    try {
      set({ sessions: notDeleted((await commands.sessions()) ?? []) });
    } catch (e) {
      showError(e);
    }
  },

  async loadMessages(id: string) {
    const n = (reads.get(id) ?? 0) + 1;
    reads.set(id, n);
    const settle = (s: AppState): Partial<AppState> => {
      const ended = settling.get(id);
      settling.delete(id);
      if (!ended) return {};
      // The stored messages now hold the finished turn; a next turn that started meanwhile
      // keeps its own mark.
      const liveTurns = s.liveTurns[id] === ended.turn ? without(s.liveTurns, id) : s.liveTurns;
      return { live: withEntry(s.live, id, ended.take(s.live[id] ?? [])), liveTurns };
    };
    const done = (s: AppState): Partial<AppState> => (s.reading.includes(id) ? { reading: s.reading.filter((x) => x !== id) } : {});
    if (!(id in get().stored)) set((s) => (s.reading.includes(id) ? {} : { reading: [...s.reading, id] }));
    try {
      const msgs = (await commands.messages(id)) ?? [];
      if (reads.get(id) !== n) return;
      set((s) => ({ stored: withEntry(s.stored, id, historyItems(msgs)), ...settle(s), ...done(s) }));
    } catch (e) {
      if (reads.get(id) === n) set((s) => ({ ...settle(s), ...done(s) }));
      showError(e);
    }
  },

  async openSession(id: string) {
    set((s) => {
      const sess = s.sessions.find((x) => x.id === id);
      return { activeId: id, view: "chat", agentId: sess?.agentId ?? s.agentId };
    });
    await app.loadMessages(id);
  },

  async newSession(input: Record<string, unknown> = {}): Promise<Session | null> {
    const s0 = get();
    const base: Record<string, unknown> = s0.agentId ? { agentId: s0.agentId } : {};
    try {
      const sess = await commands.sessionCreate({ ...base, ...input });
      set((s) => ({
        sessions: [sess, ...s.sessions.filter((x) => x.id !== sess.id)],
        activeId: sess.id,
        agentId: sess.agentId ?? s.agentId,
        view: "chat",
        stored: withEntry(s.stored, sess.id, []),
      }));
      return sess;
    } catch (e) {
      showError(e);
      return null;
    }
  },

  async updateSession(id: string, input: Record<string, unknown>): Promise<boolean> {
    try {
      const sess = await commands.sessionUpdate(id, input);
      set((s) => ({ sessions: s.sessions.map((x) => (x.id === id ? sess : x)) }));
      return true;
    } catch (e) {
      showError(e);
      return false;
    }
  },

  async deleteSession(id: string) {
    try {
      await commands.sessionDelete(id);
      deleted.add(id);
      set((s) => ({
        sessions: s.sessions.filter((x) => x.id !== id),
        stored: without(s.stored, id),
        live: without(s.live, id),
        queued: without(s.queued, id),
        drafts: without(s.drafts, id),
        running: s.running.filter((x) => x !== id),
        liveTurns: without(s.liveTurns, id),
        activeId: s.activeId === id ? null : s.activeId,
      }));
    } catch (e) {
      showError(e);
    }
  },

  async send(prompt: string, agents: string[] = [], attachments: Attachment[] = []): Promise<boolean> {
    let id = get().activeId;
    if (!id) {
      const sess = await app.newSession(agents.length ? { agentId: agents[0] } : {});
      if (!sess) return false;
      id = sess.id;
    }
    return dispatch(id, prompt, agents, attachments);
  },

  enqueue(prompt: string, agents: string[] = [], attachments: Attachment[] = []) {
    const id = get().activeId;
    if (!id) return;
    const item: QueuedMessage = { id: randomUuid(), prompt, agents, attachments };
    set((s) => ({ queued: withEntry(s.queued, id, [...(s.queued[id] ?? []), item]) }));
  },

  removeQueued(sessionId: string, queuedId: string) {
    set((s) => ({
      queued: withEntry(
        s.queued,
        sessionId,
        (s.queued[sessionId] ?? []).filter((q) => q.id !== queuedId),
      ),
    }));
  },

  async sendQueued(sessionId: string) {
    const s0 = get();
    if (s0.running.includes(sessionId)) return;
    const [first, ...rest] = s0.queued[sessionId] ?? [];
    if (!first) return;
    set((s) => ({ queued: withEntry(s.queued, sessionId, rest) }));
    const ok = await dispatch(sessionId, first.prompt, first.agents, first.attachments);
    if (!ok) {
      set((s) => ({
        queued: withEntry(s.queued, sessionId, [first, ...(s.queued[sessionId] ?? [])]),
      }));
    }
  },

  async rewindTo(sessionId: string, messageId: number) {
    if (get().running.includes(sessionId)) return;
    try {
      const res = await commands.sessionRewind(sessionId, messageId);
      await app.loadMessages(sessionId);
      const restored = res?.files?.restored ?? [];
      const skipped = res?.files?.skipped ?? [];
      if (restored.length) toasts.success(t("chat.filesRestored", { count: restored.length }));
      if (skipped.length) {
        // A long list (the files of a big folder) reads as its count and the first few names.
        const shown = 3;
        const names = skipped.slice(0, shown).map(([p]) => baseName(String(p))).join(", ");
        // A folder whose files were counted, not named, stands for those files in the count
        // (the folder is no file left of its own).
        const count = skipped.reduce((n, [, why]) => n + (countedFiles(String(why)) ?? 1), 0);
        const more = count - Math.min(shown, skipped.length);
        toasts.warning(
          more > 0
            ? t("chat.filesSkippedMore", { count, names, more })
            : t("chat.filesSkipped", { count, names }),
        );
      }
      set((s) => ({ usage: without(s.usage, sessionId), live: withEntry(s.live, sessionId, []) }));
      app.setDraft(sessionId, { text: res?.prompt ?? "", attachments: [] });
      suggest(res?.prompt ?? "");
      void app.refreshSessions();
    } catch (e) {
      showError(e);
    }
  },

  async forkFrom(sessionId: string, messageId: number) {
    const title = get().sessions.find((x) => x.id === sessionId)?.title ?? "";
    try {
      const res = await commands.sessionFork(sessionId, messageId, t("chat.forkTitle", { title }));
      const sess = res.session;
      set((s) => ({
        sessions: [sess, ...s.sessions.filter((x) => x.id !== sess.id)],
        activeId: sess.id,
        agentId: sess.agentId ?? s.agentId,
        view: "chat",
      }));
      await app.loadMessages(sess.id);
      app.setDraft(sess.id, { text: res.prompt ?? "", attachments: [] });
      suggest(res.prompt ?? "");
    } catch (e) {
      showError(e);
    }
  },

  async cancel() {
    const id = get().activeId;
    if (!id) return;
    try {
      await commands.cancel(id);
    } catch (e) {
      showError(e);
    }
  },

  async answerApproval(approvalId: string, approved: boolean) {
    let ok = false;
    try {
      ok = (await commands.answerApproval(approvalId, approved)) !== false;
    } catch {
      ok = false;
    }
    if (!ok) toasts.message(t("chat.approvalExpired"));
  },

  handleEvent(env: AgentEventEnvelope) {
    const sid = env?.sessionId;
    const ev = env?.event;
    if (!sid || !ev || typeof ev.type !== "string" || deleted.has(sid)) return;
    const n = get().seq + 1;
    switch (ev.type) {
      case "started":
        started.add(sid);
        set((s) => ({
          seq: n,
          engineRun: without(s.engineRun, sid),
          running: s.running.includes(sid) ? s.running : [...s.running, sid],
          live: withEntry(s.live, sid, []),
          liveTurns: withEntry(s.liveTurns, sid, n),
        }));
        void app.loadMessages(sid);
        void app.refreshSessions();
        return;
      case "finished": {
        set((s) => ({ seq: n, running: s.running.filter((x) => x !== sid) }));
        const done = ev.status === "done";
        const refused = !started.has(sid) && ev.status === "error";
        void settleEnded(sid, refused).finally(() => {
          if (done) void app.sendQueued(sid);
        });
        void app.refreshSessions();
        if (get().user) void app.refreshAccount();
        return;
      }
      case "refresh":
        if (!get().running.includes(sid)) void app.loadMessages(sid);
        return;
      case "engine":
        set((s) => ({
          seq: n,
          engineRun: withEntry(s.engineRun, sid, {
            agentId: (ev.agentId as string | null) ?? env.agentId ?? null,
            engine: String(ev.engine ?? ""),
            skipped: Array.isArray(ev.skipped) ? (ev.skipped as EngineRun["skipped"]) : [],
          }),
        }));
        return;
      case "usage":
        set((s) => ({
          seq: n,
          usage: withEntry(s.usage, sid, {
            inputTokens: Number(ev.inputTokens ?? 0),
            outputTokens: Number(ev.outputTokens ?? 0),
            // No credits or cost in the report means none to show, not zero.
            credits: ev.credits == null ? null : Number(ev.credits),
            costUsd: ev.costUsd == null ? null : Number(ev.costUsd),
          }),
        }));
        return;
      default: {
        const at = Date.now();
        set((s) => ({
          seq: n,
          live: withEntry(s.live, sid, applyLiveEvent(s.live[sid] ?? [], ev, n, at)),
        }));
      }
    }
  },

  // Saves run one after another: each lays its keys over the record the previous one
  // returned, so two quick changes never answer over each other. A function receives the
  // record as it stands when its save runs.
  saveConfig(partial: ConfigChange): Promise<AppConfig | null> {
    const run = configQueue.then(async () => {
      const cur = get().config;
      if (!cur) return null;
      const change = typeof partial === "function" ? partial(cur) : partial;
      try {
        const saved = await commands.configSet({ ...cur, ...change });
        set({ config: saved });
        return saved;
      } catch (e) {
        showError(e);
        return null;
      }
    });
    configQueue = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  },

  async refreshEngines() {
    try {
      set({ engines: await commands.enginesStatus() });
    } catch {
      // readiness stays as it was; the screens show it as unknown
    }
  },

  async refreshAgents() {
    try {
      const agents = (await commands.agents()) ?? [];
      set((s) => ({
        agents,
        agentId: agents.some((a) => a.id === s.agentId) ? s.agentId : (agents[0]?.id ?? null),
      }));
    } catch (e) {
      showError(e);
    }
  },

  async saveAgent(id: string | null, input: Record<string, unknown>): Promise<Agent | null> {
    try {
      const saved = await commands.agentSave(id, input);
      await app.refreshAgents();
      if (id === null) {
        set({ agentId: saved.id });
        await app.refreshSessions();
      }
      return saved;
    } catch (e) {
      showError(e);
      return null;
    }
  },

  async deleteAgent(id: string): Promise<boolean> {
    try {
      await commands.agentDelete(id);
    } catch (e) {
      showError(e);
      return false;
    }
    await app.refreshAgents();
    await app.refreshSessions();
    set({ editing: null, view: "chat" });
    return true;
  },

  async reorderAgents(ids: string[]) {
    try {
      set({ agents: (await commands.agentReorder(ids)) ?? [] });
    } catch (e) {
      showError(e);
    }
  },

  selectAgent(id: string) {
    set({ agentId: id, activeId: null, view: "chat" });
  },

  editAgent(id: string) {
    set({ editing: id, view: "agent" });
  },

  async refreshSecrets() {
    try {
      set({ secrets: (await commands.secretStatus()) ?? {} });
    } catch {
      // the last known presence stays
    }
  },

  async refreshAccount() {
    if (!get().user) return;
    const [account, connector] = await Promise.all([
      commands.account().catch(() => null),
      commands.connectorStatus().catch(() => null),
    ]);
    set({ account: account ?? null, connector: connector ?? null });
  },

  async setUser(user: User | null) {
    set({ user, account: null, connector: null });
    if (user) await app.refreshAccount();
    await app.refreshEngines();
  },

  async signOut() {
    try {
      await commands.logout();
    } finally {
      set({ user: null, account: null, connector: null });
      void app.refreshEngines();
    }
  },
};

// Test hook: a fresh store and subscriptions, as at page load.
// The files a rewind's skipped entry stands for when it names a folder whose files the
// checkpoint counted instead of naming: "(<n> more files in this folder)"; null for an entry
// that is one file.
export function countedFiles(reason: string): number | null {
  const m = /\((\d+) more files? in this folder\)$/.exec(reason);
  return m ? Number(m[1]) : null;
}

export function resetAppForTests() {
  subscribed = false;
  deleted.clear();
  started.clear();
  reads.clear();
  settling.clear();
  configQueue = Promise.resolve();
  resetDraftsForTests();
  appStore.set(initialAppState());
}

import { commands } from "../api/client";
import { showError } from "../api/errors";
import { onAgentEvent, onBgProcessesChanged } from "../api/events";
import type { AgentEventEnvelope, BgProcess } from "../api/types";
import { createStore } from "../lib/store";
import type { AgentEvent } from "./transcript";

export interface TurnStatus {
  startedAt: number | null;
  lastAt: number;
  tool: { name: string; summary: string; since: number } | null;
  waiting: boolean;
}

export type TurnPhase = "unknown" | "approval" | "tool" | "stalled" | "thinking";

export const STALL_MS = 90_000;

// The running-turn status after one agent event; null when the turn has ended.
export function nextTurnStatus(
  prev: TurnStatus | undefined,
  ev: AgentEvent,
  at: number,
): TurnStatus | null {
  if (ev.type === "finished") return null;
  let st: TurnStatus =
    ev.type === "started" || !prev
      ? { startedAt: ev.type === "started" ? at : null, lastAt: at, tool: null, waiting: false }
      : { ...prev, lastAt: at };
  switch (ev.type) {
    case "toolStart":
      st = { ...st, tool: { name: String(ev.name ?? ""), summary: String(ev.summary ?? ""), since: at } };
      break;
    case "toolEnd":
      st = { ...st, tool: null };
      break;
    case "approval":
      st = { ...st, waiting: true };
      break;
    case "approvalResolved":
      st = { ...st, waiting: false };
      break;
  }
  return st;
}

export function turnPhase(st: TurnStatus | undefined, now: number): TurnPhase {
  if (!st) return "unknown";
  if (st.waiting) return "approval";
  if (st.tool) return "tool";
  if (now - st.lastAt > STALL_MS) return "stalled";
  return "thinking";
}

export function durationText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  const h = Math.floor(m / 60);
  return m % 60 === 0 ? `${h}h` : `${h}h ${m % 60}m`;
}

export function toolDisplayName(name: string): string {
  return name.startsWith("mcp__agent__") ? name.slice("mcp__agent__".length) : name;
}

export const turnStore = createStore<{ turns: Record<string, TurnStatus>; procs: BgProcess[] }>({
  turns: {},
  procs: [],
});

let started = false;

export const turns = {
  start() {
    if (started) return;
    started = true;
    void onAgentEvent((env: AgentEventEnvelope) => turns.apply(env, Date.now()));
    void onBgProcessesChanged(() => void turns.refreshProcs());
    void turns.refreshProcs();
  },

  apply(env: AgentEventEnvelope, at: number) {
    const sid = env?.sessionId;
    if (!sid || !env.event) return;
    turnStore.set((s) => {
      const next = nextTurnStatus(s.turns[sid], env.event, at);
      const map = { ...s.turns };
      if (next) map[sid] = next;
      else delete map[sid];
      return { turns: map };
    });
  },

  // Only these sessions run: the statuses of the others go (their end was not seen).
  keepOnly(running: string[]) {
    turnStore.set((s) => ({
      turns: Object.fromEntries(Object.entries(s.turns).filter(([sid]) => running.includes(sid))),
    }));
  },

  // Nothing runs any more (the program that served the page is gone).
  reset() {
    turnStore.set({ turns: {}, procs: [] });
  },

  async refreshProcs() {
    try {
      turnStore.set({ procs: (await commands.bgList()) ?? [] });
    } catch {
      // the list keeps its last value
    }
  },

  async kill(id: string | number) {
    try {
      await commands.bgKill(id);
    } catch (e) {
      showError(e);
    }
  },

  async dismiss(id: string | number) {
    try {
      await commands.bgDismiss(id);
    } catch (e) {
      showError(e);
    }
    await turns.refreshProcs();
  },
};

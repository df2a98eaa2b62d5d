import type { Attachment, Message } from "../api/types";

export type TranscriptItem =
  | { kind: "user"; id: string; text: string; messageId: number; at: number; attachments: Attachment[] }
  | { kind: "assistant"; id: string; text: string; streaming?: boolean }
  | {
      kind: "tool";
      id: string;
      name: string;
      summary: string;
      output: string | null;
      isError: boolean;
      running: boolean;
      startedAt?: number;
      endedAt?: number;
    }
  | { kind: "approval"; id: string; tool: string; summary: string; state: "pending" | "approved" | "denied" }
  | { kind: "notice"; id: string; code: string; message: string }
  | { kind: "divider"; id: string }
  | { kind: "speaker"; id: string; agentId: string; at: number };

export type AgentEvent = { type: string; [k: string]: unknown };

const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
const textOrNull = (v: unknown): string | null =>
  v == null ? null : typeof v === "string" ? v : JSON.stringify(v);
const obj = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

const SUMMARY_KEYS = ["path", "command", "pattern", "url", "query", "name", "action", "text"];
const SUMMARY_MAX = 160;

// The short line shown for a tool call: the first telling text field of its input.
export function toolSummary(input: unknown): string {
  const o = obj(input);
  for (const k of SUMMARY_KEYS) {
    const v = o[k];
    if (typeof v !== "string" || !v.trim()) continue;
    const s = v.replace(/\s+/g, " ").trim();
    const cps = [...s];
    return cps.length > SUMMARY_MAX ? cps.slice(0, SUMMARY_MAX).join("") + "…" : s;
  }
  return "";
}

// Applies one live event of the current run to a session's live items.
export function applyLiveEvent(
  list: readonly TranscriptItem[],
  ev: AgentEvent,
  n: number,
  at: number,
): TranscriptItem[] {
  const last = list[list.length - 1];
  const streamingLast = last && last.kind === "assistant" && last.streaming ? last : null;
  switch (ev.type) {
    case "textDelta": {
      const delta = str(ev.delta);
      if (streamingLast) {
        return [...list.slice(0, -1), { ...streamingLast, text: streamingLast.text + delta }];
      }
      return [...list, { kind: "assistant", id: `live-${n}`, text: delta, streaming: true }];
    }
    case "text": {
      const text = str(ev.text);
      if (streamingLast) {
        return [...list.slice(0, -1), { kind: "assistant", id: streamingLast.id, text }];
      }
      return [...list, { kind: "assistant", id: `live-${n}`, text }];
    }
    case "toolStart": {
      const id = ev.id == null || ev.id === "" ? String(n) : str(ev.id);
      return [
        ...list,
        {
          kind: "tool",
          id: `tool-${id}`,
          name: str(ev.name),
          summary: str(ev.summary),
          output: null,
          isError: false,
          running: true,
          startedAt: at,
        },
      ];
    }
    case "toolEnd": {
      const target = `tool-${str(ev.id)}`;
      const output = textOrNull(ev.output);
      const isError = ev.isError === true;
      let matched = false;
      const next = list.map((it) => {
        if (it.kind === "tool" && it.running && it.id === target) {
          matched = true;
          return { ...it, output, isError, running: false, endedAt: at };
        }
        return it;
      });
      if (matched) return next;
      return [
        ...list,
        {
          kind: "tool",
          id: `tool-${str(ev.id)}-${n}`,
          name: "tool",
          summary: "",
          output,
          isError,
          running: false,
          endedAt: at,
        },
      ];
    }
    case "approval":
      return [
        ...list,
        {
          kind: "approval",
          id: str(ev.approvalId),
          tool: str(ev.tool),
          summary: str(ev.summary),
          state: "pending",
        },
      ];
    case "approvalResolved": {
      const id = str(ev.approvalId);
      if (!list.some((it) => it.kind === "approval" && it.id === id)) return list as TranscriptItem[];
      const state = ev.approved === true ? "approved" : "denied";
      return list.map((it) => (it.kind === "approval" && it.id === id ? { ...it, state } : it));
    }
    case "notice":
      return [...list, { kind: "notice", id: `notice-${n}`, code: str(ev.code), message: str(ev.message) }];
    case "compacted":
      return [...list, { kind: "divider", id: `divider-${n}` }];
    case "speaker":
      return [...list, { kind: "speaker", id: `speaker-${n}`, agentId: str(ev.agentId), at }];
    default:
      return list as TranscriptItem[];
  }
}

function payloadAttachments(payload: Record<string, unknown>): Attachment[] {
  const list = payload.attachments;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (a): a is Attachment =>
      a !== null &&
      typeof a === "object" &&
      typeof (a as Record<string, unknown>).path === "string" &&
      typeof (a as Record<string, unknown>).name === "string",
  );
}

// What a conversation shows: its stored items, then its live ones. While the live items hold
// the running turn from its start (`liveTurn`), the rows of that turn stored meanwhile
// (everything after the turn's own message, the last user item) are those same items:
// they are left out, so each shows once.
export function shownItems(
  stored: readonly TranscriptItem[],
  live: readonly TranscriptItem[],
  liveTurn: boolean,
): TranscriptItem[] {
  if (!liveTurn) return [...stored, ...live];
  let cut = stored.length;
  for (let i = stored.length - 1; i >= 0; i--) {
    if (stored[i]!.kind === "user") {
      cut = i + 1;
      break;
    }
  }
  return [...stored.slice(0, cut), ...live];
}

// Builds a session's items from its stored messages, in order.
export function historyItems(messages: readonly Message[]): TranscriptItem[] {
  const out: TranscriptItem[] = [];
  const uses = new Map<string, { name: string; input: unknown }>();
  let speaker: string | null = null;
  for (const m of messages) {
    const base = `m${m.id}`;
    const payload = obj(m.payload);
    if (m.role === "user") {
      speaker = null;
    } else if (m.agentId && m.agentId !== speaker) {
      out.push({ kind: "speaker", id: `${base}-s`, agentId: m.agentId, at: m.createdAt });
      speaker = m.agentId;
    }
    switch (m.role) {
      case "user":
        out.push({
          kind: "user",
          id: base,
          text: m.content,
          messageId: m.id,
          at: m.createdAt,
          attachments: payloadAttachments(payload),
        });
        break;
      case "assistant": {
        const blocks = Array.isArray(payload.blocks) ? payload.blocks : [];
        for (const b of blocks) {
          const blk = obj(b);
          if (blk.t === "tool_use") {
            uses.set(str(blk.id), { name: str(blk.name), input: blk.input });
          } else if (blk.t === "raw" && obj(blk.block).type === "compaction") {
            out.push({ kind: "divider", id: `${base}-c` });
          }
        }
        if (m.content.trim()) out.push({ kind: "assistant", id: base, text: m.content });
        break;
      }
      case "tool": {
        if ("cliTool" in payload) {
          const c = obj(payload.cliTool);
          out.push({
            kind: "tool",
            id: base,
            name: str(c.name),
            summary: str(c.summary),
            output: textOrNull(c.output),
            isError: c.isError === true,
            running: false,
          });
          break;
        }
        const blocks = Array.isArray(payload.blocks) ? payload.blocks : [];
        blocks.forEach((b, i) => {
          const blk = obj(b);
          if (blk.t !== "tool_result") return;
          const use = uses.get(str(blk.id));
          out.push({
            kind: "tool",
            id: `${base}-${i}`,
            name: use?.name ?? "tool",
            summary: use ? toolSummary(use.input) : "",
            output: textOrNull(blk.content),
            isError: blk.is_error === true,
            running: false,
          });
        });
        break;
      }
      case "summary":
        out.push({ kind: "divider", id: base });
        break;
      case "notice":
        out.push({
          kind: "notice",
          id: base,
          code: typeof payload.code === "string" ? payload.code : "ERROR",
          message: m.content,
        });
        break;
      default:
        break;
    }
  }
  return out;
}

// Addressing agents with "@" in the composer's text, and the names of pasted files.
import type { Agent } from "../../api/types";

const AFTER_NAME = /[\s.,!?;:)\]}'"…]/u;
const BEFORE_AT = /[\s(]/u;

// The agents the text addresses, in order of first mention. An "@" counts at the start or
// after white space or "(", and the longest name that fits wins ("@Ann Marie," is not Ann).
export function mentionedAgents(text: string, agents: readonly Agent[]): string[] {
  const byLength = agents.filter((a) => a.name).sort((a, b) => b.name.length - a.name.length);
  const found: string[] = [];
  const lower = text.toLowerCase();
  for (let i = text.indexOf("@"); i >= 0; i = text.indexOf("@", i + 1)) {
    if (i > 0 && !BEFORE_AT.test(text[i - 1]!)) continue;
    const rest = lower.slice(i + 1);
    const hit = byLength.find((a) => {
      const name = a.name.toLowerCase();
      if (!rest.startsWith(name)) return false;
      const next = rest.slice(name.length, name.length + 1);
      return next === "" || AFTER_NAME.test(next);
    });
    if (hit && !found.includes(hit.id)) found.push(hit.id);
  }
  return found;
}

export const MENTION_QUERY_MAX = 40;

// The "@" query that ends at the caret: its start (the "@") and text, or null.
export function mentionQuery(text: string, caret: number): { at: number; query: string } | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  if (at > 0 && !BEFORE_AT.test(before[at - 1]!)) return null;
  const query = before.slice(at + 1);
  if ([...query].length > MENTION_QUERY_MAX || /\n/.test(query) || /\s\s/.test(query)) return null;
  return { at, query };
}

export const MENTION_LIST_MAX = 6;

export function mentionMatches(query: string, agents: readonly Agent[]): Agent[] {
  const q = query.toLowerCase();
  return agents.filter((a) => a.name.toLowerCase().includes(q)).slice(0, MENTION_LIST_MAX);
}

// Whether the list shows for a query. Once a mention is complete the query still runs on
// behind the name; the list closes when the query holds a blank and no name contains it, so
// that Enter sends instead of opening the agent editor.
export function mentionListOpen(query: string, matches: readonly Agent[]): boolean {
  if (matches.length === 1 && matches[0]!.name.toLowerCase() === query.toLowerCase()) return false;
  if (matches.length === 0 && /\s/.test(query)) return false;
  return true;
}

// Text and caret after taking an agent from the list.
export function takeMention(text: string, caret: number, at: number, name: string) {
  const insert = `@${name} `;
  return { text: text.slice(0, at) + insert + text.slice(caret), caret: at + insert.length };
}

// Text after picking an agent in the "To" picker: appended as a mention.
export function appendMention(text: string, name: string): string {
  const base = text.replace(/\s+$/u, "");
  return `${base}${base ? " " : ""}@${name} `;
}

// The stored name of a pasted file: its own, unless empty or the clipboard's generic
// "image.png", then pasted-<ms>-<position> with the extension of its media type.
export function pastedName(name: string, type: string, now: number, position: number): string {
  if (name && name !== "image.png") return name;
  const ext = type.startsWith("image/") ? "." + type.slice("image/".length).replace("jpeg", "jpg") : "";
  return `pasted-${now}-${position}${ext || ".png"}`;
}

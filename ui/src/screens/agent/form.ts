// The agent editor's form rules, apart from the screen so that tables can test them.
import type { Agent } from "../../api/types";
import { engineOrder } from "../../engines/readiness";
import { baseName } from "../../i18n/format";

export interface AgentForm {
  name: string;
  description: string;
  instructions: string;
  color: string;
  priority: string[];
  permissionMode: string;
  workdir: string | null;
}

// The fields compared for unsaved changes, in this order.
export const FORM_FIELDS = ["name", "description", "instructions", "color", "priority", "permissionMode", "workdir"] as const;

export const LIMITS = { name: 40, description: 300, instructions: 20_000 };

// Colours given to new agents, by the number of agents that exist.
export const COLOR_CYCLE = ["indigo", "teal", "rose", "amber", "violet", "sky", "emerald", "slate"] as const;
// The character picker's order.
export const CHARACTER_GRID = ["indigo", "teal", "amber", "violet", "emerald", "rose", "slate", "sky"] as const;
export const PERMISSION_MODES = ["ask", "acceptEdits", "auto"] as const;

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function initialForm(agent: Agent | undefined, agentCount: number, defaultName: string): AgentForm {
  if (agent) {
    return {
      name: text(agent.name),
      description: text(agent.description),
      instructions: text(agent.instructions),
      color: text(agent.color),
      priority: Array.isArray(agent.priority) ? agent.priority.map(String) : [],
      permissionMode: text(agent.permissionMode) || "acceptEdits",
      workdir: typeof agent.workdir === "string" ? agent.workdir : null,
    };
  }
  return {
    name: defaultName,
    description: "",
    instructions: "",
    color: COLOR_CYCLE[agentCount % COLOR_CYCLE.length]!,
    priority: [],
    permissionMode: "acceptEdits",
    workdir: null,
  };
}

export function changeCount(form: AgentForm, baseline: AgentForm): number {
  let n = 0;
  for (const k of FORM_FIELDS) {
    const same = k === "priority" ? form.priority.join(",") === baseline.priority.join(",") : form[k] === baseline[k];
    if (!same) n++;
  }
  return n;
}

export function canSave(form: AgentForm, isNew: boolean, changes: number, saving: boolean): boolean {
  return form.name.trim() !== "" && form.priority.length > 0 && !saving && (isNew || changes > 0);
}

// The entry at `from` taken out and put in at `to`; nothing happens outside the list.
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (to < 0 || to >= list.length || from < 0 || from >= list.length || from === to) return [...list];
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item!);
  return next;
}

// Engines that can still be added, in the fixed order.
export function engineCandidates(priority: readonly string[]): string[] {
  return engineOrder.filter((id) => !priority.includes(id));
}

// What makes the request move on from an engine to the next one.
export function conditionKey(engine: string): string {
  if (engine === "claude-code" || engine === "codex") return "agents.condLimit";
  if (engine === "quorvane") return "agents.condCredits";
  return "agents.condError";
}

export function docSizeText(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1_048_576) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1_048_576).toFixed(1)} MB`;
}

export function addPending(pending: readonly string[], paths: readonly string[]): string[] {
  const out = [...pending];
  for (const p of paths) if (!out.includes(p)) out.push(p);
  return out;
}

// Every pending path whose last component is the name.
export function removePending(pending: readonly string[], name: string): string[] {
  return pending.filter((p) => baseName(p) !== name);
}

// A dialog's answer as paths: a text is one path, a list several, anything else none.
export function pickedPaths(answer: unknown): string[] {
  if (typeof answer === "string") return answer ? [answer] : [];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string" && p !== "");
  return [];
}

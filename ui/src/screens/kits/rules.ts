// Pure rules of the Kits and Welcome screens: the activation input of a kit, when its editor
// may switch it on, the weekly report's texts and the page-wide pending kit.
import type { Agent } from "../../api/types";
import { EVERY_DAY, type Deliver, type Schedule } from "../schedules/rules";

export interface Kit {
  id: string;
  name: string;
  description: string;
  category: string;
  kind: string;
  timeHhmm: string;
  weekdays: number;
  inputs: string[];
  requires: string[];
  instructions: string;
}

export interface KitInputs {
  folder?: string;
  urls?: string;
  topics?: string;
}

export interface KitActivation {
  kitId: string;
  scheduleId: string | null;
  agentId: string | null;
  timeHhmm: string;
  weekdays: number;
  deliver: Deliver;
  inputs: KitInputs;
}

// The kits the Welcome screen offers, in order.
export const WELCOME_KITS = ["morning-briefing", "downloads-tidy", "weekly-report", "price-watch"] as const;

export const REPORT_KEYS = ["title", "done", "failed", "runs", "bots", "remote", "services", "footer"] as const;

function inputsOf(v: unknown): KitInputs {
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const out: KitInputs = {};
  for (const k of ["folder", "urls", "topics"] as const) {
    const x = (v as Record<string, unknown>)[k];
    if (typeof x === "string") out[k] = x;
  }
  return out;
}

// `fallbackAgent` is the editor's choice for a schedule without an agent (null for a row's switch).
export function activationInput(kit: Kit, schedule: Schedule | null, fallbackAgent: string | null): KitActivation {
  if (schedule) {
    return {
      kitId: kit.id,
      scheduleId: schedule.id,
      agentId: schedule.agentId ?? fallbackAgent,
      timeHhmm: schedule.timeHhmm ?? kit.timeHhmm,
      weekdays: schedule.kind === "daily" ? EVERY_DAY : (schedule.weekdays ?? kit.weekdays),
      deliver: schedule.deliver ?? { kind: "notify" },
      inputs: inputsOf(schedule.kitInputs),
    };
  }
  return {
    kitId: kit.id,
    scheduleId: null,
    agentId: fallbackAgent,
    timeHhmm: kit.timeHhmm,
    weekdays: kit.kind === "daily" ? EVERY_DAY : kit.weekdays,
    deliver: { kind: "notify" },
    inputs: {},
  };
}

// The agent the editor starts with: the current agent, else the first one.
export function editorAgent(current: string | null, agents: Agent[]): string | null {
  if (current && agents.some((a) => a.id === current)) return current;
  return agents[0]?.id ?? null;
}

export function canActivate(kit: Kit, input: KitActivation, busy: boolean): boolean {
  if (busy) return false;
  if (kit.inputs.includes("folder") && !(input.inputs.folder ?? "").trim()) return false;
  if (kit.inputs.includes("urls") && !(input.inputs.urls ?? "").trim()) return false;
  return (input.weekdays & EVERY_DAY) !== 0;
}

export function reportStrings(t: (key: string) => string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const k of REPORT_KEYS) out[k] = t(`weekly.${k}`);
  return out;
}

// The kit whose editor the Kits screen opens when its catalogue next arrives; read once.
let pending: string | null = null;
export function setPendingKit(id: string | null): void {
  pending = id;
}
export function takePendingKit(): string | null {
  const id = pending;
  pending = null;
  return id;
}

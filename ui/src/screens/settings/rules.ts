// The pure rules of the settings page: tool-group switches, the model a provider uses and
// the server address a local provider stores.
import type { AppConfig } from "../../api/types";

export const TOOL_GROUPS = ["files", "shell", "web", "browser", "image", "speech", "computer"] as const;
export type ToolGroup = (typeof TOOL_GROUPS)[number];

// Opt-in groups are off unless listed in `enabled`.
const OPT_IN: readonly string[] = ["computer"];

export interface ToolLists {
  disabled: string[];
  enabled: string[];
}

const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function toolLists(tools: unknown): ToolLists {
  const t = (tools ?? {}) as Record<string, unknown>;
  return { disabled: names(t.disabled), enabled: names(t.enabled) };
}

export function groupOn(lists: ToolLists, group: string): boolean {
  if (lists.disabled.includes(group)) return false;
  return OPT_IN.includes(group) ? lists.enabled.includes(group) : true;
}

// The lists after switching one group: it leaves both, then an opt-in group switched on
// joins `enabled` and any other group switched off joins `disabled`.
export function switchGroup(lists: ToolLists, group: string, on: boolean): ToolLists {
  const disabled = lists.disabled.filter((g) => g !== group);
  const enabled = lists.enabled.filter((g) => g !== group);
  if (OPT_IN.includes(group)) {
    if (on) enabled.push(group);
  } else if (!on) {
    disabled.push(group);
  }
  return { disabled, enabled };
}

export interface ProviderSetting {
  model: string;
  endpoint: string | null;
  baseUrl: string | null;
}

export const EMPTY_PROVIDER: ProviderSetting = { model: "", endpoint: null, baseUrl: null };

export function providerSetting(config: AppConfig | null, id: string): ProviderSetting {
  const all = (config?.providers ?? {}) as Record<string, Partial<ProviderSetting> | undefined>;
  const p = all[id] ?? {};
  return {
    model: typeof p.model === "string" ? p.model : "",
    endpoint: typeof p.endpoint === "string" ? p.endpoint : null,
    baseUrl: typeof p.baseUrl === "string" ? p.baseUrl : null,
  };
}

// The model shown as current: the stored one, else the provider's default.
export function currentModel(stored: string, defaultModel: string): string {
  return stored.trim() ? stored : defaultModel;
}

// The model to store once a list has arrived: the stored one when offered, else the default
// when offered, else the first of the list. Nothing for an empty list.
export function correctedModel(stored: string, defaultModel: string, list: readonly string[]): string | null {
  if (list.length === 0) return null;
  if (stored && list.includes(stored)) return stored;
  if (defaultModel && list.includes(defaultModel)) return defaultModel;
  return list[0]!;
}

// A typed server address as stored: trimmed, without trailing "/"; the default address and
// an empty text are stored as null (the provider then uses its default).
export function cleanAddress(typed: string, defaultAddress: string): string | null {
  const text = typed.trim().replace(/\/+$/, "");
  return text === "" || text === defaultAddress ? null : text;
}

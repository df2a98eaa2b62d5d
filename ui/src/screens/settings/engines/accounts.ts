import type { AppConfig } from "../../../api/types";

export interface CliAccount {
  id: string;
  cli: string;
  label: string;
  enabled: boolean;
}

export function cliAccounts(config: AppConfig | null): CliAccount[] {
  const list = config?.cliAccounts;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (a): a is CliAccount => a !== null && typeof a === "object" && typeof a.id === "string" && typeof a.cli === "string",
  );
}

// Moves one entry of `cli` up (-1) or down (+1) among that CLI's entries: the two swap, and
// the other CLI's entries keep their places in the shared list.
export function moveAccount(list: readonly CliAccount[], cli: string, id: string, step: -1 | 1): CliAccount[] {
  const slots = list.flatMap((a, i) => (a.cli === cli ? [i] : []));
  const at = slots.findIndex((i) => list[i]!.id === id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= slots.length) return [...list];
  const out = [...list];
  out[slots[at]!] = list[slots[to]!]!;
  out[slots[to]!] = list[slots[at]!]!;
  return out;
}

// The label, else "Default account" for the default one, else the id.
export function accountName(a: CliAccount, defaultName: string): string {
  const label = typeof a.label === "string" ? a.label.trim() : "";
  if (label) return label;
  return a.id === "default" ? defaultName : a.id;
}

// Hours and minutes, two digits each, in the system's default locale.
export function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

import type { AppConfig, User } from "../api/types";
import { findProvider, PROVIDERS } from "./providers";

// Every engine id in the one order used wherever engines are listed or filtered.
export const engineOrder: readonly string[] = [
  "quorvane",
  "anthropic",
  ...PROVIDERS.map((p) => p.id),
  "openai",
  "claude-code",
  "codex",
  "opencode",
];

export type EngineStatus =
  | "ready"
  | "checking"
  | "notInstalled"
  | "notSignedIn"
  | "notReady"
  | "signInRequired"
  | "notRunning"
  | "noModel";

export const CLI_OF_ENGINE: Record<string, "claude" | "codex" | "opencode"> = {
  "claude-code": "claude",
  codex: "codex",
  opencode: "opencode",
};

// What engines_status answers; only the fields read here are typed.
export interface CliState {
  installed: boolean;
  path?: string | null;
  version?: string | null;
  loggedIn?: boolean | null;
}

export interface AccountState {
  cli: string;
  id: string;
  loggedIn?: boolean | null;
  active?: boolean | null;
  limitedUntil?: number | null;
  skippedUntil?: number | null;
}

export interface EnginesStatus {
  claude?: CliState;
  codex?: CliState;
  opencode?: CliState;
  anthropicKey?: boolean;
  openaiKey?: boolean;
  signedIn?: boolean;
  providers?: Record<string, { key?: boolean; reachable?: boolean | null }>;
  accounts?: AccountState[] | null;
}

export interface ReadinessInput {
  engines: EnginesStatus | null;
  config: AppConfig | null;
  user: User | null;
  now?: number;
}

interface CliAccountEntry {
  id: string;
  cli: string;
  enabled?: boolean;
}

const OPENAI_API = /^https:\/\/api\.openai\.com\b/i;

function record(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

function text(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

// Whether a coding CLI has an account the next reply can use.
function cliUsable(cli: "claude" | "codex", input: ReadinessInput): boolean {
  const engines = input.engines!;
  const accounts = input.config?.cliAccounts;
  if (!Array.isArray(accounts) || !Array.isArray(engines.accounts)) return engines[cli]?.loggedIn !== false;
  const now = input.now ?? Date.now();
  const enabled = (accounts as CliAccountEntry[]).filter((a) => a.cli === cli && a.enabled !== false);
  return enabled.some((entry) => {
    const state = engines.accounts!.find((s) => s.cli === cli && s.id === entry.id);
    if (!state) return true;
    return state.loggedIn !== false && !(typeof state.skippedUntil === "number" && state.skippedUntil > now);
  });
}

export function engineStatus(id: string | null | undefined, input: ReadinessInput): EngineStatus {
  if (!id) return "checking";
  if (id === "quorvane") return input.user ? "ready" : "signInRequired";
  const engines = input.engines;
  if (!engines) return "checking";
  const provider = findProvider(id);
  if (provider) {
    const state = engines.providers?.[id];
    if (provider.local) {
      if (state?.reachable === false) return "notRunning";
    } else if (state?.key !== true) {
      return "notReady";
    }
    const chosen = text(record(record(input.config?.providers)[id]).model);
    return chosen || provider.defaultModel ? "ready" : "noModel";
  }
  switch (id) {
    case "claude-code":
    case "codex": {
      const cli = CLI_OF_ENGINE[id] as "claude" | "codex";
      if (!engines[cli]?.installed) return "notInstalled";
      return cliUsable(cli, input) ? "ready" : "notSignedIn";
    }
    case "opencode":
      return engines.opencode?.installed ? "ready" : "notInstalled";
    case "anthropic":
      return engines.anthropicKey === true ? "ready" : "notReady";
    case "openai": {
      const openai = record(input.config?.openai);
      const model = text(openai.model);
      const baseUrl = text(openai.baseUrl);
      if (!model || !baseUrl) return "notReady";
      if (OPENAI_API.test(baseUrl) && engines.openaiKey !== true) return "notReady";
      return "ready";
    }
    default:
      return "notReady";
  }
}

export function readyEngines(input: ReadinessInput): string[] {
  return engineOrder.filter((id) => engineStatus(id, input) === "ready");
}

export function firstReadyEngine(ids: readonly string[], input: ReadinessInput): string | undefined {
  return ids.find((id) => engineStatus(id, input) === "ready");
}

// The engine an agent answers with: undefined while the engines status is unknown, null
// without an agent or a ready engine.
export function answeringEngine(
  priority: readonly string[] | null | undefined,
  input: ReadinessInput,
): string | null | undefined {
  if (!input.engines) return undefined;
  if (!priority) return null;
  return firstReadyEngine(priority, input) ?? null;
}

// Guarded local storage: a failure reads as missing and a write failure is skipped.
export function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // storage full or disabled: the choice lasts for this page only
  }
}

export const STORAGE_KEYS = {
  lang: "agent_lang",
  theme: "agent_theme",
  sessions: "agent.sessions",
  details: "agent.details",
  monitorWindow: "agent.monitor.window",
  officeDecor: "agent.office.decor",
} as const;

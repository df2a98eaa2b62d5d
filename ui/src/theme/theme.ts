import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";
import { createStore } from "../lib/store";

export type ThemePreference = "light" | "dark" | "system";

export function readPreference(v: string | null): ThemePreference {
  return v === "light" || v === "dark" ? v : "system";
}

export function isDarkFor(pref: ThemePreference, systemDark: boolean): boolean {
  return pref === "dark" || (pref === "system" && systemDark);
}

export const themeStore = createStore<{ preference: ThemePreference; isDark: boolean }>({
  preference: "system",
  isDark: false,
});

const QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia(QUERY).matches;
  } catch {
    return false;
  }
}

function applyTheme(pref: ThemePreference) {
  const isDark = isDarkFor(pref, systemDark());
  document.documentElement.classList.toggle("dark", isDark);
  themeStore.set({ preference: pref, isDark });
}

export const theme = {
  // Reads the stored preference, applies it and follows the system's scheme while on
  // "system"; the returned function removes the listener.
  init(): () => void {
    applyTheme(readPreference(readStorage(STORAGE_KEYS.theme)));
    if (typeof matchMedia !== "function") return () => {};
    const mq = matchMedia(QUERY);
    const onChange = () => {
      if (themeStore.get().preference === "system") applyTheme("system");
    };
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  },

  setPreference(pref: ThemePreference) {
    writeStorage(STORAGE_KEYS.theme, pref);
    applyTheme(pref);
  },
};

export type PanelName = "sessions" | "details";

const shown = (key: string) => readStorage(key) !== "0";

export const panelStore = createStore<{ sessions: boolean; details: boolean }>({
  sessions: shown(STORAGE_KEYS.sessions),
  details: shown(STORAGE_KEYS.details),
});

export function togglePanel(name: PanelName) {
  const next = !panelStore.get()[name];
  writeStorage(name === "sessions" ? STORAGE_KEYS.sessions : STORAGE_KEYS.details, next ? "1" : "0");
  panelStore.set({ [name]: next });
}

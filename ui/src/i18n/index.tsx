import { createContext } from "preact";
import type { ComponentChildren } from "preact";
import { useContext, useEffect, useMemo, useState } from "preact/hooks";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";
import { chooseLanguage, isLanguageCode, languageOf } from "./languages";
import en from "./locales/en";
import { makeTranslator, pluralKey, type Dict, type Params, type Translate } from "./translate";

// Each language but English is its own chunk, fetched the first time it is chosen.
const loaders: Record<string, () => Promise<{ default: unknown }>> = {
  ko: () => import("./locales/ko"),
  jp: () => import("./locales/jp"),
  es: () => import("./locales/es"),
  fr: () => import("./locales/fr"),
  pt: () => import("./locales/pt"),
  id: () => import("./locales/id"),
  th: () => import("./locales/th"),
  hi: () => import("./locales/hi"),
  bn: () => import("./locales/bn"),
  ta: () => import("./locales/ta"),
  te: () => import("./locales/te"),
  mr: () => import("./locales/mr"),
};

const english = en as unknown as Dict;
const loaded = new Map<string, Dict>([["en", english]]);
const pending = new Map<string, Promise<Dict>>();

export function loadDictionary(code: string): Promise<Dict> {
  const have = loaded.get(code);
  if (have) return Promise.resolve(have);
  const inFlight = pending.get(code);
  if (inFlight) return inFlight;
  const load = loaders[code];
  if (!load) return Promise.reject(new Error(`unknown language ${code}`));
  const p = load().then(
    (m) => {
      const dict = m.default as Dict;
      loaded.set(code, dict);
      pending.delete(code);
      return dict;
    },
    (e: unknown) => {
      pending.delete(code);
      throw e;
    },
  );
  pending.set(code, p);
  return p;
}

// The global translator for code outside components; always follows the language in force.
let current = { code: "en", t: makeTranslator(english, english) };
const listeners = new Set<(code: string) => void>();

export const t: Translate = (key, params) => current.t(key, params);

export function currentLocale(): string {
  return current.code;
}

function apply(code: string, dict: Dict) {
  current = { code, t: makeTranslator(dict, english) };
  if (typeof document !== "undefined") {
    document.documentElement.lang = languageOf(code).docLang;
  }
  for (const fn of [...listeners]) fn(code);
}

// Stores the choice, loads the dictionary and switches once it is in place; a failed load
// keeps the language in force (the stored choice is tried again at the next start).
export async function setLocale(code: string): Promise<void> {
  if (!isLanguageCode(code)) return;
  writeStorage(STORAGE_KEYS.lang, code);
  try {
    apply(code, await loadDictionary(code));
  } catch (e) {
    console.warn(`[agent] could not load language ${code}`, e);
  }
}

export function startLanguage(): string {
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  const browser = nav?.languages?.length ? nav.languages : nav?.language ? [nav.language] : [];
  return chooseLanguage(readStorage(STORAGE_KEYS.lang), browser);
}

let started: Promise<void> | null = null;

// Puts the start language's dictionary in place once per page; English when it cannot load.
export function initLocale(): Promise<void> {
  if (!started) {
    const code = startLanguage();
    started = loadDictionary(code).then(
      (dict) => apply(code, dict),
      () => apply("en", english),
    );
  }
  return started;
}

export interface I18n {
  t: Translate;
  tCount: (key: string, count: number, params?: Params) => string;
  locale: string;
  intlLocale: string;
  setLocale: (code: string) => Promise<void>;
}

const I18nContext = createContext<I18n | null>(null);

export function LocaleProvider({ children }: { children: ComponentChildren }) {
  const [code, setCode] = useState<string | null>(null);
  useEffect(() => {
    const fn = (c: string) => setCode(c);
    listeners.add(fn);
    void initLocale().then(() => setCode(current.code));
    return () => {
      listeners.delete(fn);
    };
  }, []);
  const value = useMemo<I18n | null>(() => {
    if (code === null) return null;
    const tr = current.t;
    return {
      t: tr,
      tCount: (key, count, params) => tr(pluralKey(key, count), { ...params, count }),
      locale: code,
      intlLocale: languageOf(code).intl,
      setLocale,
    };
  }, [code]);
  if (!value) return null;
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  const v = useContext(I18nContext);
  if (!v) throw new Error("useI18n must be used inside <LocaleProvider>");
  return v;
}

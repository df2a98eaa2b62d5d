export interface Language {
  code: string; // the front end's own code ("jp" for Japanese)
  name: string; // as the language picker lists it
  docLang: string; // the document's lang attribute
  intl: string; // number and date locale
}

export const LANGUAGES: readonly Language[] = [
  { code: "en", name: "English", docLang: "en", intl: "en-US" },
  { code: "ko", name: "한국어", docLang: "ko", intl: "ko-KR" },
  { code: "jp", name: "日本語", docLang: "ja", intl: "ja-JP" },
  { code: "es", name: "Español", docLang: "es", intl: "es-ES" },
  { code: "fr", name: "Français", docLang: "fr", intl: "fr-FR" },
  { code: "pt", name: "Português", docLang: "pt", intl: "pt-BR" },
  { code: "id", name: "Bahasa Indonesia", docLang: "id", intl: "id-ID" },
  { code: "th", name: "ไทย", docLang: "th", intl: "th-TH" },
  { code: "hi", name: "हिन्दी", docLang: "hi", intl: "hi-IN" },
  { code: "bn", name: "বাংলা", docLang: "bn", intl: "bn-BD" },
  { code: "ta", name: "தமிழ்", docLang: "ta", intl: "ta-IN" },
  { code: "te", name: "తెలుగు", docLang: "te", intl: "te-IN" },
  { code: "mr", name: "मराठी", docLang: "mr", intl: "mr-IN" },
];

export const LANGUAGE_CODES = LANGUAGES.map((l) => l.code);

export function languageOf(code: string): Language {
  return LANGUAGES.find((l) => l.code === code) ?? LANGUAGES[0]!;
}

export function isLanguageCode(v: unknown): v is string {
  return typeof v === "string" && LANGUAGE_CODES.includes(v);
}

// The start language: the stored choice when valid, else the first browser language whose
// primary subtag is one of ours ("ja" read as "jp"), else English.
export function chooseLanguage(stored: string | null, browser: readonly string[]): string {
  if (isLanguageCode(stored)) return stored;
  for (const tag of browser) {
    let primary = tag.toLowerCase().split("-")[0] ?? "";
    if (primary === "ja") primary = "jp";
    if (isLanguageCode(primary)) return primary;
  }
  return "en";
}

import { describe, expect, it, vi } from "vitest";
import { chooseLanguage, LANGUAGES } from "../src/i18n/languages";
import { leafKeys, lookup, makeTranslator, placeholders, pluralKey, type Dict } from "../src/i18n/translate";
import { baseName, dayGroup, formatBytes, formatCredits, percentage } from "../src/i18n/format";
import en from "../src/i18n/locales/en";
import { isolated } from "../src/i18n/isolate";
import { h, render } from "preact";

describe("start language", () => {
  it.each([
    [null, ["ja-JP", "en-US"], "jp"],
    [null, ["pt-PT"], "pt"],
    [null, ["zh-CN"], "en"],
    [null, ["zh-CN", "KO-kr"], "ko"],
    [null, [], "en"],
    ["de", ["fr-FR"], "fr"],
    ["ja", [], "en"], // a stored value must be one of our codes; "ja" is not
    ["th", ["ko"], "th"],
  ])("stored %s, browser %j -> %s", (stored, browser, want) => {
    expect(chooseLanguage(stored, browser)).toBe(want);
  });

  it("Japanese is jp in the front end and ja in the document", () => {
    const jp = LANGUAGES.find((l) => l.code === "jp")!;
    expect([jp.docLang, jp.intl]).toEqual(["ja", "ja-JP"]);
    expect(LANGUAGES).toHaveLength(13);
  });
});

describe("lookup", () => {
  const english: Dict = { nav: { botsRunning: "{{names}} bot running", chat: "Chat" }, only: { en: "English only" } };
  const korean: Dict = { nav: { chat: "채팅", botsRunning: "{{names}} 봇 실행 중" } };

  it("falls back to English, then to the key with a warning", () => {
    const warn = vi.fn();
    const t = makeTranslator(korean, english, warn);
    expect(t("nav.chat")).toBe("채팅");
    expect(t("only.en")).toBe("English only");
    expect(t("nav")).toBe("nav"); // a group is not a text
    expect(t("nav.chat.deeper")).toBe("nav.chat.deeper");
    expect(warn).toHaveBeenCalledWith("[agent] missing translation: nav");
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("fills known placeholders and leaves the others", () => {
    const t = makeTranslator(english, english, () => {});
    expect(t("nav.botsRunning", { names: "Telegram" })).toBe("Telegram bot running");
    expect(t("nav.botsRunning")).toBe("{{names}} bot running");
    expect(t("nav.botsRunning", { other: 1 })).toBe("{{names}} bot running");
  });

  it("does not walk into inherited properties", () => {
    expect(lookup(english, "constructor")).toBeUndefined();
    expect(lookup(english, "nav.toString")).toBeUndefined();
  });

  it.each([
    [0, "k_other"],
    [1, "k_one"],
    [2, "k_other"],
  ])("plural of %d", (n, key) => expect(pluralKey("k", n)).toBe(key));
});

describe("formatting", () => {
  it.each([
    [1536, "1.5 KB"],
    [153600, "150 KB"],
    [1023, "1,023 B"],
    [-5, "0 B"],
    [1024 * 1024 * 5.25, "5.3 MB"],
  ])("bytes %d -> %s", (n, want) => expect(formatBytes(n, "en-US")).toBe(want));

  it("credits are thousandths with at most two decimals in the locale", () => {
    expect(formatCredits(12345, "en-US")).toBe("12.35");
    expect(formatCredits(1234500, "en-US")).toBe("1,234.5");
    expect(formatCredits(1500, "fr-FR")).toBe("1,5");
  });

  it.each([
    [5, 10, 50],
    [15, 10, 100],
    [1, 0, 0],
    [1, -3, 0],
  ])("percentage %d of %d", (p, tot, want) => expect(percentage(p, tot)).toBe(want));

  it("day groups from local midnight", () => {
    const now = new Date(2026, 5, 10, 15, 0).getTime();
    const at = (d: number, h: number) => new Date(2026, 5, d, h, 0).getTime();
    expect(dayGroup(at(10, 0), now)).toBe("today");
    expect(dayGroup(at(9, 23), now)).toBe("yesterday");
    expect(dayGroup(at(9, 0), now)).toBe("yesterday");
    expect(dayGroup(at(4, 0), now)).toBe("week");
    expect(dayGroup(at(3, 23), now)).toBe("older");
  });

  it.each([
    ["/a/b/c.txt", "c.txt"],
    ["C:\\x\\y\\", "y"],
    ["plain", "plain"],
    ["///", "///"],
  ])("base name of %s", (p, want) => expect(baseName(p)).toBe(want));
});

describe("dictionaries", async () => {
  const mods = import.meta.glob<{ default: Dict }>("../src/i18n/locales/*.ts", { eager: true });
  const dicts = Object.fromEntries(
    Object.entries(mods).map(([path, m]) => [path.replace(/^.*\/(\w+)\.ts$/, "$1"), m.default]),
  );
  const english = en as unknown as Dict;
  const keys = leafKeys(english);

  it("there is one per language", () => {
    expect(Object.keys(dicts).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
  });

  it("the errors section has the 31 codes", () => {
    expect(Object.keys(english.errors as Dict)).toHaveLength(31);
  });

  it.each(LANGUAGES.map((l) => l.code).filter((c) => c !== "en"))("%s has English's keys and placeholders", (code) => {
    const dict = dicts[code]!;
    expect(leafKeys(dict)).toEqual(keys);
    for (const k of keys) {
      const text = lookup(dict, k)!;
      expect(text.trim(), k).not.toBe("");
      expect(placeholders(text), k).toEqual(placeholders(lookup(english, k)!));
    }
  });
});

describe("isolated names in a sentence", () => {
  const shown = (template: string, params: Record<string, string | number>) => {
    const host = document.createElement("div");
    render(h("p", null, isolated(template, params)), host);
    return [host.textContent, [...host.querySelectorAll("bdi")].map((b) => b.textContent)];
  };
  it.each([
    ["{{name}} is working", { name: "Scout 🦊 مساعد" }, "Scout 🦊 مساعد is working", ["Scout 🦊 مساعد"]],
    ["{{name}} answers with {{engine}}", { name: "مساعد", engine: "Ollama" }, "مساعد answers with Ollama", ["مساعد", "Ollama"]],
    // A placeholder without its value stays as written, as the translator leaves it.
    ["{{name}} has no ready engine. {{more}}", { name: "Ada" }, "Ada has no ready engine. {{more}}", ["Ada"]],
    ["No name here", { name: "Ada" }, "No name here", []],
    ["{{n}}{{n}}", { n: 7 }, "77", ["7", "7"]],
  ] as const)("%s", (template, params, text, isolatedParts) => {
    expect(shown(template, params)).toEqual([text, isolatedParts]);
  });
});

import { describe, expect, it } from "vitest";
import { makeTranslator, type Dict } from "../src/i18n/translate";
import en from "../src/i18n/locales/en";
import ko from "../src/i18n/locales/ko";
import {
  canSave,
  describeSchedule,
  newDraft,
  resultsComeAsNotifications,
  rowAgent,
  statusLine,
  toggleDay,
  type KnownChat,
  type Schedule,
} from "../src/screens/schedules/rules";

const t = makeTranslator(en as unknown as Dict, en as unknown as Dict, () => {});
const intl = "en-US";

function schedule(patch: Partial<Schedule>): Schedule {
  return {
    id: "s",
    name: "News",
    prompt: "p",
    kind: "daily",
    intervalMin: null,
    timeHhmm: "09:00",
    weekdays: null,
    engine: "ollama",
    workdir: null,
    deliver: { kind: "notify" },
    enabled: true,
    lastRunAt: null,
    nextRunAt: null,
    lastStatus: null,
    createdAt: 0,
    agentId: null,
    kitId: null,
    ...patch,
  };
}

describe("rule text", () => {
  it.each([
    ["interval", 30, null, null, "Every 30 min"],
    ["interval", null, null, null, "Every 0 min"],
    ["daily", null, "07:05", 42, "Every day at 07:05"],
    ["daily", null, null, null, "Every day at "],
    ["weekly", null, "09:00", 42, "Mon, Wed, Fri at 09:00"],
    ["weekly", null, "09:00", 127, "Sun, Mon, Tue, Wed, Thu, Fri, Sat at 09:00"],
    ["weekly", null, "09:00", 0, " at 09:00"],
    ["monthly", null, "09:00", 65, "Sun, Sat at 09:00"],
  ] as const)("%s %j %j %j -> %j", (kind, interval, time, days, text) => {
    expect(describeSchedule(t, kind, interval, time, days)).toBe(text);
  });

  it("uses the language's day names", () => {
    const tk = makeTranslator(ko as unknown as Dict, en as unknown as Dict, () => {});
    expect(describeSchedule(tk, "weekly", null, "09:00", 42)).toBe("월, 수, 금 09:00");
  });
});

describe("weekday set", () => {
  it("toggling flips one bit", () => {
    expect(toggleDay(62, 1)).toBe(60);
    expect(toggleDay(60, 1)).toBe(62);
    expect(toggleDay(0, 6)).toBe(64);
  });
});

describe("status line", () => {
  const at = Date.UTC(2026, 2, 2, 8, 0);
  const when = new Intl.DateTimeFormat(intl, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(
    new Date(at),
  );
  it.each([
    ["on, planned, ran", { nextRunAt: at, lastRunAt: at, lastStatus: "ok" }, `Next: ${when} · Last: ${when} (ok)`],
    ["off drops Next", { enabled: false, nextRunAt: at, lastRunAt: at, lastStatus: "ok" }, `Last: ${when} (ok)`],
    ["another status reads error", { lastRunAt: at, lastStatus: "weird" }, `Last: ${when} (error)`],
    ["planned only", { nextRunAt: at }, `Next: ${when}`],
    ["neither", {}, ""],
  ] as const)("%s", (_, patch, text) => {
    expect(statusLine(t, schedule(patch), intl)).toBe(text);
  });
});

describe("agent chip and the editor's record", () => {
  const agents = [
    { id: "a1", name: "Ann" },
    { id: "a2", name: "Bo" },
  ];
  it("falls back to the first agent", () => {
    expect(rowAgent(agents, "a2")?.name).toBe("Bo");
    expect(rowAgent(agents, "deleted")?.name).toBe("Ann");
    expect(rowAgent(agents, null)?.name).toBe("Ann");
    expect(rowAgent([], "a1")).toBeNull();
  });

  it("a new record carries every key, whatever its kind", () => {
    expect(newDraft({ defaultEngine: "codex" }, "a2", agents)).toEqual({
      name: "",
      prompt: "",
      kind: "daily",
      intervalMin: 60,
      timeHhmm: "09:00",
      weekdays: 62,
      engine: "codex",
      agentId: "a2",
      deliver: { kind: "notify" },
      enabled: true,
    });
    expect(newDraft(null, null, agents)).toMatchObject({ engine: "claude-code", agentId: "a1" });
    expect(newDraft(null, null, []).agentId).toBeNull();
  });

  it("Save needs a name and a prompt", () => {
    const d = newDraft(null, null, agents);
    expect(canSave(d)).toBe(false);
    expect(canSave({ ...d, name: " x ", prompt: "  " })).toBe(false);
    expect(canSave({ ...d, name: " x ", prompt: "y" })).toBe(true);
  });

  it("says when a chat platform's results can only become notifications", () => {
    const chat = (platform: string, isDirect: boolean | null): KnownChat => ({
      platform,
      chatId: "1",
      title: "t",
      lastSeen: 1,
      isDirect,
    });
    const chats = [chat("telegram", false), chat("telegram", false), chat("discord", true), chat("slack", null)];
    const cases: [string, KnownChat[], boolean][] = [
      ["telegram", chats, true], // only group chats
      ["discord", chats, false],
      ["slack", chats, false], // a chat of unknown kind may be direct
      ["signal", chats, true], // none at all
      ["notify", [], false],
      ["sms", [], false],
    ];
    for (const [kind, list, expected] of cases) expect(resultsComeAsNotifications(kind, list), kind).toBe(expected);
  });
});

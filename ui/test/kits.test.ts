import { describe, expect, it } from "vitest";
import { activationInput, canActivate, reportStrings, setPendingKit, takePendingKit, type Kit } from "../src/screens/kits/rules";
import type { Schedule } from "../src/screens/schedules/rules";
import en from "../src/i18n/locales/en";
import { makeTranslator, type Dict } from "../src/i18n/translate";

const kit = (over: Partial<Kit> = {}): Kit => ({
  id: "price-watch", name: "price-watch", description: "", category: "watch", kind: "daily", timeHhmm: "09:00",
  weekdays: 0, inputs: ["urls"], requires: [], instructions: "", ...over,
});

const schedule = (over: Partial<Schedule> = {}): Schedule => ({
  id: "s1", name: "price-watch", prompt: "", kind: "weekly", intervalMin: null, timeHhmm: "07:30", weekdays: 34, engine: "ollama",
  workdir: null, deliver: { kind: "telegram" }, enabled: false, lastRunAt: null, nextRunAt: null, lastStatus: null, createdAt: 1,
  agentId: null, kitId: "price-watch", kitInputs: { urls: "https://a", folder: 5 }, ...over,
});

describe("kit activation input", () => {
  it("a new activation of a daily kit sends every day; a weekly kit its own days", () => {
    expect(activationInput(kit(), null, "a1")).toEqual({
      kitId: "price-watch", scheduleId: null, agentId: "a1", timeHhmm: "09:00", weekdays: 127, deliver: { kind: "notify" }, inputs: {},
    });
    expect(activationInput(kit({ kind: "weekly", weekdays: 62 }), null, null).weekdays).toBe(62);
  });

  it("an existing schedule keeps its time, days, delivery, agent and inputs", () => {
    expect(activationInput(kit(), schedule(), null)).toEqual({
      kitId: "price-watch", scheduleId: "s1", agentId: null, timeHhmm: "07:30", weekdays: 34, deliver: { kind: "telegram" }, inputs: { urls: "https://a" },
    });
    expect(activationInput(kit(), schedule({ kind: "daily", agentId: "a2" }), "a1")).toMatchObject({ weekdays: 127, agentId: "a2" });
  });

  it("switching on needs the kit's inputs and a day", () => {
    const input = activationInput(kit(), null, null);
    expect(canActivate(kit(), input, false)).toBe(false);
    expect(canActivate(kit(), { ...input, inputs: { urls: " x " } }, false)).toBe(true);
    expect(canActivate(kit(), { ...input, inputs: { urls: "x" } }, true)).toBe(false);
    expect(canActivate(kit(), { ...input, inputs: { urls: "x" }, weekdays: 128 }, false)).toBe(false);
    const folder = kit({ inputs: ["folder", "topics"] });
    expect(canActivate(folder, { ...input, inputs: { folder: "  " } }, false)).toBe(false);
    expect(canActivate(folder, { ...input, inputs: { folder: "/x" } }, false)).toBe(true);
  });
});

it("the weekly report's texts go out unfilled, and the pending kit is read once", () => {
  const t = makeTranslator(en as unknown as Dict, en as unknown as Dict, () => {});
  expect(reportStrings(t)).toEqual({
    title: "What your assistant did this week ({{from}} to {{to}})",
    done: "Finished {{n}} tasks",
    failed: "{{n}} failed",
    runs: "Scheduled work: {{list}}",
    bots: "Requests from your messengers: {{n}}",
    remote: "Commands from quorvane.kr: {{n}}",
    services: "Used: {{list}}",
    footer: "Open Vantrel to see each task.",
  });
  setPendingKit("downloads-tidy");
  expect(takePendingKit()).toBe("downloads-tidy");
  expect(takePendingKit()).toBeNull();
});

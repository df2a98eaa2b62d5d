// Pure rules of the Schedules screen, shared with the Kits screen: the weekday set, the rule
// text of a schedule, its status line, the agent of a row and the editor's fresh record.
import type { Agent, AppConfig } from "../../api/types";
import { shortDateTime } from "../../i18n/format";

export interface Deliver {
  kind: string;
  [k: string]: unknown;
}

// A schedule as schedules_list answers it.
export interface Schedule {
  id: string;
  name: string;
  prompt: string;
  kind: string;
  intervalMin: number | null;
  timeHhmm: string | null;
  weekdays: number | null;
  engine: string;
  workdir: string | null;
  deliver: Deliver | null;
  enabled: boolean;
  lastRunAt: number | null;
  nextRunAt: number | null;
  lastStatus: string | null;
  createdAt: number;
  agentId: string | null;
  kitId: string | null;
  kitInputs?: unknown;
}

// The editor's record: what "Save" sends for a new schedule.
export interface ScheduleDraft {
  name: string;
  prompt: string;
  kind: "interval" | "daily" | "weekly";
  intervalMin: number;
  timeHhmm: string;
  weekdays: number;
  engine: string;
  agentId: string | null;
  deliver: Deliver;
  enabled: boolean;
}

type T = (key: string, params?: Record<string, string | number>) => string;

// Bit i is the day of WEEKDAYS[i]; labels are weekday.<name>.
export const WEEKDAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"] as const;
export const EVERY_DAY = 127;
export const WEEKDAYS_MON_FRI = 62;

export const KINDS = ["interval", "daily", "weekly"] as const;

// The delivery picker's kinds, in order, with their label keys.
export const DELIVER_KINDS: readonly { kind: string; label: string }[] = [
  { kind: "notify", label: "schedules.deliverNotify" },
  { kind: "telegram", label: "schedules.deliverTelegram" },
  { kind: "discord", label: "schedules.deliverDiscord" },
  { kind: "slack", label: "bots.slack" },
  { kind: "signal", label: "bots.signal" },
  { kind: "email", label: "bots.email" },
];

// A chat the bots know, as bot_chats answers it: isDirect is the platform's own word (a
// one-to-one chat), null when not known.
export interface KnownChat {
  platform: string;
  chatId: string;
  title: string;
  lastSeen: number;
  isDirect: boolean | null;
}

// True when a result delivered to this kind becomes a desktop notification because no chat
// of the platform may receive it: results go only to direct chats (a group is read by
// others), and one of unknown kind may still be one.
export function resultsComeAsNotifications(kind: string, chats: readonly KnownChat[]): boolean {
  if (kind === "notify" || !DELIVER_KINDS.some((d) => d.kind === kind)) return false;
  return !chats.some((c) => c.platform === kind && c.isDirect !== false);
}

export function toggleDay(mask: number, day: number): number {
  return mask ^ (1 << day);
}

export function hasDay(mask: number | null, day: number): boolean {
  return ((mask ?? 0) & (1 << day)) !== 0;
}

export function describeSchedule(
  t: T,
  kind: string,
  intervalMin: number | null,
  timeHhmm: string | null,
  weekdays: number | null,
): string {
  if (kind === "interval") return t("schedules.everyMinutes", { n: intervalMin ?? 0 });
  const time = timeHhmm ?? "";
  if (kind === "daily") return t("schedules.dailyAt", { time });
  const days = WEEKDAYS.filter((_, i) => hasDay(weekdays, i))
    .map((d) => t(`weekday.${d}`))
    .join(", ");
  return t("schedules.weeklyAt", { days, time });
}

// "Next: …" when on and planned, "Last: … (ok|error)" when it ran, joined by " · ".
export function statusLine(t: T, s: Schedule, intl: string): string {
  const parts: string[] = [];
  if (s.enabled && s.nextRunAt !== null && s.nextRunAt !== undefined) {
    parts.push(t("schedules.next", { time: shortDateTime(s.nextRunAt, intl) }));
  }
  if (s.lastRunAt !== null && s.lastRunAt !== undefined) {
    const status = s.lastStatus === "ok" ? t("schedules.statusOk") : t("schedules.statusError");
    parts.push(t("schedules.last", { time: shortDateTime(s.lastRunAt, intl), status }));
  }
  return parts.join(" · ");
}

// The schedule's agent, else the first agent; none without agents.
export function rowAgent(agents: Agent[], agentId: string | null): Agent | null {
  return agents.find((a) => a.id === agentId) ?? agents[0] ?? null;
}

export function newDraft(config: AppConfig | null, agentId: string | null, agents: Agent[]): ScheduleDraft {
  const engine = typeof config?.defaultEngine === "string" ? config.defaultEngine : "claude-code";
  return {
    name: "",
    prompt: "",
    kind: "daily",
    intervalMin: 60,
    timeHhmm: "09:00",
    weekdays: WEEKDAYS_MON_FRI,
    engine,
    agentId: agentId ?? agents[0]?.id ?? null,
    deliver: { kind: "notify" },
    enabled: true,
  };
}

export function canSave(d: ScheduleDraft): boolean {
  return d.name.trim() !== "" && d.prompt.trim() !== "";
}

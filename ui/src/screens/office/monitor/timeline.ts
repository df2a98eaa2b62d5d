// Pure rules of the Progress time-line: windows, bar geometry, lanes, axis ticks, durations,
// dependency links and the progress chart of one task.

export interface MonitorTask {
  id: string;
  agentId: string;
  sessionId: string;
  title: string;
  origin: string;
  status: string;
  startedAt: number;
  endedAt: number | null;
  updatedAt: number;
  services: string[];
  steps: string[];
  note: string | null;
  waiting: string | null;
  toolCount: number;
  errorCount: number;
  inputTokens: number;
  outputTokens: number;
  afterTaskId: string | null;
}

export interface TaskSample {
  at: number;
  status: string;
  toolCount: number;
}

export const WINDOWS = [30, 120, 720, 1440, 10080] as const;
export const DEFAULT_WINDOW = 30;
export const LANE_PITCH = 44;
export const BAND_INSET = 12;
export const BAR_HEIGHT = 36;
export const MIN_BAR_PERCENT = 1.2;

// A stored window that is not one of the five gives the default.
export function readWindow(stored: string | null): number {
  const n = stored === null ? NaN : Number(stored);
  return (WINDOWS as readonly number[]).includes(n) && String(n) === stored ? n : DEFAULT_WINDOW;
}

export function isLive(t: { status: string }): boolean {
  return t.status === "running" || t.status === "needs_you";
}

// The end a bar is drawn to.
export function endOf(t: MonitorTask, now: number): number {
  if (isLive(t)) return now;
  return t.endedAt ?? t.updatedAt;
}

export interface Bar {
  left: number;
  width: number;
  clipped: boolean;
}

export function barGeometry(t: MonitorTask, from: number, now: number): Bar {
  const span = Math.max(1, now - from);
  const a = Math.max(t.startedAt, from);
  const r = Math.min(Math.max(endOf(t, now), a), now);
  let left = ((a - from) / span) * 100;
  let width = ((r - a) / span) * 100;
  if (width < MIN_BAR_PERCENT) {
    width = MIN_BAR_PERCENT;
    if (left + width > 100) left = Math.max(0, 100 - width);
  }
  return { left, width, clipped: t.startedAt < from };
}

// First lane free at the task's start (sorted by start); answers each task's lane and the count.
export function assignLanes(tasks: MonitorTask[], now: number): { lanes: Map<string, number>; count: number } {
  const sorted = [...tasks].sort((a, b) => a.startedAt - b.startedAt);
  const ends: number[] = [];
  const lanes = new Map<string, number>();
  for (const t of sorted) {
    let lane = ends.findIndex((end) => end <= t.startedAt);
    if (lane < 0) {
      lane = ends.length;
      ends.push(0);
    }
    ends[lane] = endOf(t, now);
    lanes.set(t.id, lane);
  }
  return { lanes, count: Math.max(1, ends.length) };
}

export function bandHeight(lanes: number): number {
  return lanes * LANE_PITCH + 2 * BAND_INSET - 8;
}

const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440];

export function tickStep(windowMin: number): number {
  return STEPS.find((s) => windowMin / s <= 8) ?? 1440;
}

// "-25m", "-2h", "-1.5h", "-6d"; halves round up.
export function tickLabel(minutesAgo: number): string {
  if (minutesAgo < 60) return `-${minutesAgo}m`;
  if (minutesAgo < 1440) {
    const h = minutesAgo / 60;
    if (Number.isInteger(h)) return `-${h}h`;
    return `-${(Math.round(h * 10 + 1e-9) / 10).toString()}h`;
  }
  return `-${Math.round(minutesAgo / 1440)}d`;
}

export interface Tick {
  minutesAgo: number;
  position: number; // percent from the left
  label: string;
}

export function axisTicks(windowMin: number): Tick[] {
  const step = tickStep(windowMin);
  const out: Tick[] = [];
  for (let m = Math.floor((windowMin - 1) / step) * step; m > 0; m -= step) {
    out.push({ minutesAgo: m, position: ((windowMin - m) / windowMin) * 100, label: tickLabel(m) });
  }
  return out;
}

// "45s", "5m", "1h 5m", "2h", "1d 3h", "2d".
export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return m % 60 ? `${h}h ${m % 60}m` : `${h}h`;
  const d = Math.floor(h / 24);
  return h % 24 ? `${d}d ${h % 24}h` : `${d}d`;
}

export type AgentState = "needs_you" | "running" | "idle";

export function agentState(tasks: { status: string }[]): AgentState {
  if (tasks.some((t) => t.status === "needs_you")) return "needs_you";
  if (tasks.some((t) => t.status === "running")) return "running";
  return "idle";
}

export interface LinkPoint {
  x0: number;
  x1: number;
  y: number;
}

// The cubic path from a predecessor's end to its follower's start.
export function linkPath(pred: LinkPoint, follower: LinkPoint): string {
  const start = pred.x1;
  const e = Math.max(follower.x0, pred.x1 + 1);
  const mid = (pred.x1 + follower.x0) / 2;
  const c1 = Math.max(mid, start + 12);
  const c2 = Math.min(mid, e - 12);
  return `M${start},${pred.y} C${c1},${pred.y} ${c2},${follower.y} ${e},${follower.y}`;
}

export interface ChartShape {
  line: string;
  waiting: { x: number; width: number }[];
}

// A step line of tool calls over time in a 600 x 120 box; none below two samples.
export function progressChart(samples: TaskSample[]): ChartShape | null {
  if (samples.length < 2) return null;
  const t0 = samples[0]!.at;
  const t1 = Math.max(samples[samples.length - 1]!.at, t0 + 1);
  const max = Math.max(1, ...samples.map((s) => s.toolCount));
  const x = (t: number) => ((t - t0) / (t1 - t0)) * 600;
  const y = (c: number) => 112 - (c / max) * 96;
  let line = `M${x(samples[0]!.at)},${y(samples[0]!.toolCount)}`;
  for (const s of samples.slice(1)) line += ` H${x(s.at)} V${y(s.toolCount)}`;
  const waiting: { x: number; width: number }[] = [];
  samples.forEach((s, i) => {
    if (s.status !== "needs_you") return;
    const from = x(s.at);
    const to = i + 1 < samples.length ? x(samples[i + 1]!.at) : from;
    waiting.push({ x: from, width: Math.max(2, to - from) });
  });
  return { line, waiting };
}

import { describe, expect, it } from "vitest";
import {
  agentState,
  assignLanes,
  axisTicks,
  bandHeight,
  barGeometry,
  formatDuration,
  linkPath,
  progressChart,
  readWindow,
  type MonitorTask,
} from "../src/screens/office/monitor/timeline";

const MIN = 60_000;
const now = 1_000_000_000;

function task(id: string, startedAt: number, endedAt: number | null, status = "done"): MonitorTask {
  return {
    id, agentId: "a", sessionId: "s", title: id, origin: "desktop", status, startedAt, endedAt, updatedAt: startedAt,
    services: [], steps: [], note: null, waiting: null, toolCount: 0, errorCount: 0, inputTokens: 0, outputTokens: 0, afterTaskId: null,
  };
}

describe("bar geometry", () => {
  it("places, widens and clips bars", () => {
    const from = now - 30 * MIN;
    expect(barGeometry(task("a", now - 15 * MIN, now - 6 * MIN), from, now)).toEqual({ left: 50, width: 30, clipped: false });
    // A 5-minute task in the 7-day window is drawn 1.2 % wide.
    const week = now - 10080 * MIN;
    expect(barGeometry(task("b", now - 3 * 1440 * MIN, now - 3 * 1440 * MIN + 5 * MIN), week, now).width).toBeCloseTo(1.2);
    // Widened at the right edge: moved left so it ends at 100 %.
    const edge = barGeometry(task("c", now - MIN / 2, now), week, now);
    expect(edge.left + edge.width).toBeCloseTo(100);
    expect(edge.width).toBeCloseTo(1.2);
    // Started before the window: begins at 0 % with square left corners.
    expect(barGeometry(task("d", now - 60 * MIN, now - 20 * MIN), from, now)).toMatchObject({ left: 0, clipped: true });
    // A live task runs to now whatever its stored end.
    expect(barGeometry(task("e", now - 15 * MIN, null, "running"), from, now)).toMatchObject({ left: 50, width: 50 });
  });
});

describe("lanes", () => {
  it("overlaps open lanes, a task starting at another's end reuses it", () => {
    const tasks = [task("a", 0, 100), task("b", 50, 150), task("c", 100, 200), task("d", 150, 160)];
    const { lanes, count } = assignLanes(tasks, now);
    expect([...lanes.entries()]).toEqual([["a", 0], ["b", 1], ["c", 0], ["d", 1]]);
    expect(count).toBe(2);
    expect(bandHeight(count) - bandHeight(1)).toBe(44);
    expect(assignLanes([], now).count).toBe(1);
  });

  it("agent state: needs you over running over idle", () => {
    expect(agentState([{ status: "running" }, { status: "needs_you" }])).toBe("needs_you");
    expect(agentState([{ status: "done" }, { status: "running" }])).toBe("running");
    expect(agentState([{ status: "done" }])).toBe("idle");
  });
});

describe("axis", () => {
  it.each([
    [30, ["-25m", "-20m", "-15m", "-10m", "-5m"]],
    [120, ["-1.8h", "-1.5h", "-1.3h", "-1h", "-45m", "-30m", "-15m"]],
    [720, ["-10h", "-8h", "-6h", "-4h", "-2h"]],
    [1440, ["-21h", "-18h", "-15h", "-12h", "-9h", "-6h", "-3h"]],
    [10080, ["-6d", "-5d", "-4d", "-3d", "-2d", "-1d"]],
  ])("window %d", (w, labels) => {
    const ticks = axisTicks(w);
    expect(ticks.map((t) => t.label)).toEqual(labels);
    expect(ticks[ticks.length - 1]!.position).toBeLessThan(100);
  });

  it("window read from storage", () => {
    expect(readWindow("10080")).toBe(10080);
    expect(readWindow("45")).toBe(30);
    expect(readWindow("abc")).toBe(30);
    expect(readWindow(null)).toBe(30);
  });
});

describe("durations", () => {
  it.each([
    [45_000, "45s"],
    [44_600, "45s"],
    [5 * MIN, "5m"],
    [65 * MIN, "1h 5m"],
    [120 * MIN, "2h"],
    [27 * 60 * MIN, "1d 3h"],
    [48 * 60 * MIN, "2d"],
    [-5, "0s"],
  ])("%d ms is %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("links and chart", () => {
  it("a follower that starts before its predecessor ends still ends right of the start", () => {
    expect(linkPath({ x0: 0, x1: 100, y: 10 }, { x0: 50, x1: 80, y: 54 })).toBe("M100,10 C112,10 75,54 101,54");
  });

  it("a step line with the waiting stretches, none below two samples", () => {
    expect(progressChart([{ at: 0, status: "running", toolCount: 1 }])).toBeNull();
    const chart = progressChart([
      { at: 0, status: "running", toolCount: 0 },
      { at: 50, status: "needs_you", toolCount: 2 },
      { at: 100, status: "running", toolCount: 4 },
    ])!;
    expect(chart.line).toBe("M0,112 H300 V64 H600 V16");
    expect(chart.waiting).toEqual([{ x: 300, width: 300 }]);
  });
});

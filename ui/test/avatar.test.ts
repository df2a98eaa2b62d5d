import { Fragment, h, render } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AgentAvatar } from "../src/avatar/AgentAvatar";
import { AGENT_COLORS, agentColor } from "../src/avatar/colors";
import { avatarDefinition, BUILT_IN_AVATARS } from "../src/avatar/definitions";
import { LiveAvatar } from "../src/avatar/live";
import { normalizePath, parsePath } from "../src/avatar/path";
import { motionPose, PoseTrack, REST_POSE, type AvatarPose } from "../src/avatar/pose";
import { composeFrame, type EyeShape } from "../src/avatar/render";
import { AvatarDefinitionError, buildVolume, prepareAvatar, type AvatarDefinition } from "../src/avatar/volume";

const robot = () => prepareAvatar(BUILT_IN_AVATARS.robot!);
const eyes = (shapes: ReturnType<typeof composeFrame>["shapes"]) => shapes.filter((s): s is EyeShape => s.kind === "eye");
const atRest = (pose: Partial<AvatarPose> = {}) => ({ ...REST_POSE, ...pose });

describe("avatar definitions", () => {
  it.each(AGENT_COLORS.map((c) => [c.id, c.shape]))("%s's %s passes every check and shows both eyes at rest", (color) => {
    const vol = prepareAvatar(avatarDefinition(color));
    expect(vol.eyePart).toBeGreaterThanOrEqual(0);
    const frame = composeFrame(vol, motionPose("idle", vol.seed, 0, true), agentColor(color).palette, null);
    expect(eyes(frame.shapes)).toHaveLength(2);
    // the eyes are drawn over the part they sit on
    const lastOfPart = frame.shapes.findLastIndex((s) => s.kind === "slice" && s.slice.part === vol.eyePart);
    expect(frame.shapes.findIndex((s) => s.kind === "eye")).toBeGreaterThan(lastOfPart);
  });

  // A plain body that passes: a rounded box with the eyes in its middle.
  const body = "M20 20 H80 A10 10 0 0 1 90 30 V80 H10 V30 A10 10 0 0 1 20 20 Z";
  const valid: AvatarDefinition = { version: 1, id: "box", name: "Box", body: { path: body }, eyes: { x: 50, y: 50, spacing: 20, scale: 1 } };
  const squares = Array.from({ length: 16 }, (_, i) => `M${20 + (i % 8) * 7} ${40 + Math.floor(i / 8) * 20} h3 v3 h-3 Z`).join(" ");
  const refused: [string, unknown, string[]][] = [
    ["a path of 6,001 characters", { ...valid, body: { path: body.padEnd(6001, " ") } }, ["Path is longer than 6000 characters"]],
    ["a 17th subpath", { ...valid, body: { path: `${body} ${squares}` } }, ["Path has more than 16 subpaths"]],
    ["eyes off the body", { ...valid, eyes: { x: 84, y: 50, spacing: 20, scale: 1 } }, ["The right eye must lie wholly on the body"]],
    ["numbers after Z", { ...valid, body: { path: `${body} 4` } }, ["Path has numbers after Z"]],
    ["a first command other than M", { ...valid, body: { path: "L10 10 L90 90 Z" } }, ["Path must start with M"]],
    ["a character outside the grammar", { ...valid, body: { path: "M10 10 L90 10 X" } }, ["Path has a character outside the path grammar at 14"]],
    ["arc flags run together", { ...valid, body: { path: "M20 20 A10 10 0 11 0 40 40 L20 90 Z" } }, ["Arc flags must be a separate 0 or 1"]],
    [
      "several faults at once",
      { ...valid, id: "-box", extra: 1, eyes: { x: 50, y: 50, spacing: 20, scale: 2 } },
      ['The definition has an unknown field "extra"', 'id must be 1 to 40 of a-z, 0-9 and "-", not starting or ending with "-"'],
    ],
    ["a silhouette too small", { ...valid, body: { path: "M40 40 H60 V60 H40 Z" }, eyes: { x: 50, y: 50, spacing: 8, scale: 0.6 } }, [
      "The silhouette must be at least 40 on its long side and 14 on its short side",
      "The silhouette must fill at least 600 unit cells",
    ]],
  ];
  it.each(refused)("refuses %s, naming each broken rule", (_name, def, problems) => {
    let error: unknown;
    try {
      buildVolume(def);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(AvatarDefinitionError);
    expect((error as AvatarDefinitionError).problems).toEqual(expect.arrayContaining(problems));
  });

  it("the plain body itself passes", () => {
    expect(() => buildVolume(valid)).not.toThrow();
  });

  it.each([
    ["relative lines and H, V", "m10 10 h20 v20 l-20 0 z", "M10 10 L30 10 L30 30 L10 30 Z"],
    ["pairs after M are lines", "M10 10 20 20 30 10", "M10 10 L20 20 L30 10"],
    ["S reflects the last control point", "M0 0 C10 0 20 10 20 20 S30 40 40 40", "M0 0 C10 0 20 10 20 20 C20 30 30 40 40 40"],
    ["T without a curve before uses the point", "M5 5 T15 5", "M5 5 Q5 5 15 5"],
    ["two decimals, no negative zero", "M1.006 -0.001 L2e1 3.14159", "M1.01 0 L20 3.14"],
  ])("normalises %s", (_name, d, want) => {
    const parsed = parsePath(d);
    expect(parsed.problems).toEqual([]);
    expect(normalizePath(parsed.segments)).toBe(want);
  });
});

describe("avatar frames", () => {
  it("an unlisted colour draws the indigo robot", () => {
    const host = document.createElement("div");
    render(
      h(Fragment, null, h(AgentAvatar, { agent: { color: "pink" }, size: "md" }), h(AgentAvatar, { agent: { color: "indigo" }, size: "md" })),
      host,
    );
    const [pink, indigo] = [...host.querySelectorAll(".vt-avatar")];
    expect(pink!.getAttribute("data-avatar")).toBe("indigo");
    expect(pink!.querySelector(".vt-avatar-still")!.innerHTML).toBe(indigo!.querySelector(".vt-avatar-still")!.innerHTML);
    expect(avatarDefinition("pink").id).toBe("robot");
    render(null, host);
  });

  it("with reduced motion a speaking avatar shows happy eyes on the ground, and an idle one never blinks", () => {
    const vol = robot();
    for (const t of [0, 0.23, 0.46, 3.3, 17.01]) {
      const happy = motionPose("happy", vol.seed, t, true);
      expect([happy.eyes, happy.lift, happy.sx, happy.sy, happy.roll]).toEqual(["happy", 0, 1, 1, 0]);
      expect(motionPose("idle", vol.seed, t, true).blink).toBe(0);
    }
    const frame = composeFrame(vol, motionPose("happy", vol.seed, 0, true), agentColor("indigo").palette, 42);
    expect(eyes(frame.shapes).map((e) => e.shape)).toEqual(["happy", "happy"]);
    // without the reduction it hops, and an idle one blinks within its first window
    const hopTop = Math.max(...[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8].map((t) => -motionPose("happy", vol.seed, t, false).lift));
    expect(hopTop).toBeGreaterThan(2.5);
    let blinked = 0;
    for (let t = 0; t < 4.2; t += 0.01) blinked = Math.max(blinked, motionPose("idle", vol.seed, t, false).blink);
    expect(blinked).toBeGreaterThan(0.9);
  });

  it("idle to speaking blends over 420 ms and blinks through the switch of eyes", () => {
    const vol = robot();
    const track = new PoseTrack("idle", 100);
    track.set("happy", 100, false);
    const early = track.pose(vol.seed, 100.1, false);
    expect(early.eyes).toBe("pill");
    const mid = track.pose(vol.seed, 100.22, false);
    expect(mid.eyes).toBe("happy");
    expect(mid.blink).toBeGreaterThan(0.99);
    expect(track.blending(100.41)).toBe(true);
    expect(track.pose(vol.seed, 100.43, false)).toEqual(motionPose("happy", vol.seed, 100.43, false));
    // with reduced motion the change is instant
    const still = new PoseTrack("idle", 100);
    still.set("happy", 100, true);
    expect(still.pose(vol.seed, 100, true).eyes).toBe("happy");
  });

  it("slices buried behind the face are left out, and an eye whose surface turns away is not drawn", () => {
    const vol = robot();
    const palette = agentColor("indigo").palette;
    const rest = composeFrame(vol, atRest(), palette, null);
    const drawn = new Set(rest.shapes.flatMap((s) => (s.kind === "slice" ? [s.slice] : [])));
    const head = vol.slices.filter((s) => s.part === vol.eyePart);
    const front = head[head.length - 1]!;
    expect(drawn.has(front)).toBe(false);
    expect(drawn.has(head.find((s) => s.at === 0)!)).toBe(true);
    // turned far to one side, the eye on the far side of the round head goes
    const turned = composeFrame(vol, atRest({ yaw: -1.2 }), palette, null);
    expect(eyes(turned.shapes)).toHaveLength(1);
    // fewer slices at a small size
    expect(composeFrame(vol, atRest(), palette, 22).shapes.length).toBeLessThan(rest.shapes.length);
  });
});

describe("live avatar", () => {
  afterEach(() => vi.unstubAllGlobals());

  function liveCanvas() {
    const host = document.createElement("span");
    const canvas = document.createElement("canvas");
    host.appendChild(canvas);
    document.body.appendChild(host);
    const ctx = new Proxy({}, { get: () => () => {}, set: () => true });
    canvas.getContext = (() => ctx) as unknown as HTMLCanvasElement["getContext"];
    return canvas;
  }

  it.each([
    [22, 1000 + 1000 / 30 - 4],
    [144, 1000],
  ])("at %d px the next frame is due at %d", (px, due) => {
    vi.stubGlobal("Path2D", class {});
    const first = vi.fn();
    const live = new LiveAvatar(liveCanvas(), { color: "teal", motion: "idle", px }, first);
    expect(live.draw(1000)).toBeCloseTo(due, 6);
    expect(first).toHaveBeenCalledTimes(1);
    live.destroy();
    expect(live.draw(1100)).toBeNull();
  });

  it("with reduced motion it draws once per change", () => {
    vi.stubGlobal("Path2D", class {});
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce"), addEventListener() {} }));
    const live = new LiveAvatar(liveCanvas(), { color: "teal", motion: "idle", px: 144 }, () => {});
    expect(live.draw(1000)).toBeNull();
    live.destroy();
  });
});

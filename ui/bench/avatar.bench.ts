// One frame of the robot at 42 px (pose, projection and paint into a recording context)
// against preparing its volume. scripts/run-bench checks the ratio from the JSON output.
import { bench, describe } from "vitest";
import { agentColor } from "../src/avatar/colors";
import { BUILT_IN_AVATARS } from "../src/avatar/definitions";
import { motionPose } from "../src/avatar/pose";
import { composeFrame, paintFrame, type Matrix } from "../src/avatar/render";
import { buildVolume, prepareAvatar } from "../src/avatar/volume";

// Node has no canvas: a context that takes the calls a frame makes.
class RecordingPath {
  constructor(readonly d: string) {}
}
(globalThis as Record<string, unknown>).Path2D ??= RecordingPath;
let calls = 0;
const ctx = new Proxy(
  {},
  {
    get: () => () => void calls++,
    set: () => true,
  },
) as unknown as CanvasRenderingContext2D;

const robot = BUILT_IN_AVATARS.robot!;
const palette = agentColor("indigo").palette;
const vol = prepareAvatar(robot);
const base: Matrix = [0.84, 0, 0, 0.84, 0, 0];
let t = 0;

describe("robot avatar", () => {
  bench("prepare the volume", () => {
    buildVolume(robot);
  });
  bench("one frame at 42 px", () => {
    t += 1 / 30;
    paintFrame(ctx, composeFrame(vol, motionPose("idle", vol.seed, t, false), palette, 42), base);
  });
});

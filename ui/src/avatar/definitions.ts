import { agentColor } from "./colors";
import type { AvatarDefinition } from "./volume";

// Small builders for the silhouettes below; every subpath runs clockwise on screen so that
// overlapping pieces join under the non-zero rule.
const n = (v: number) => String(Math.round(v * 100) / 100);

function ellipse(cx: number, cy: number, rx: number, ry: number, rot = 0): string {
  const a = (rot * Math.PI) / 180;
  const tx = cx + ry * Math.sin(a);
  const ty = cy - ry * Math.cos(a);
  const bx = cx - ry * Math.sin(a);
  const by = cy + ry * Math.cos(a);
  const arc = `A${n(rx)} ${n(ry)} ${n(rot)} 1 1`;
  return `M${n(tx)} ${n(ty)} ${arc} ${n(bx)} ${n(by)} ${arc} ${n(tx)} ${n(ty)} Z`;
}

const circle = (cx: number, cy: number, r: number) => ellipse(cx, cy, r, r);

function roundedRect(x: number, y: number, w: number, h: number, r: number): string {
  const arc = `A${n(r)} ${n(r)} 0 0 1`;
  return (
    `M${n(x + r)} ${n(y)} H${n(x + w - r)} ${arc} ${n(x + w)} ${n(y + r)} V${n(y + h - r)} ` +
    `${arc} ${n(x + w - r)} ${n(y + h)} H${n(x + r)} ${arc} ${n(x)} ${n(y + h - r)} V${n(y + r)} ${arc} ${n(x + r)} ${n(y)} Z`
  );
}

const def = (
  id: string,
  name: string,
  path: string,
  x: number,
  y: number,
  spacing: number,
  scale: number,
): AvatarDefinition => ({ version: 1, id, name, body: { path }, eyes: { x, y, spacing, scale } });

export const BUILT_IN_AVATARS: Readonly<Record<string, AvatarDefinition>> = {
  robot: def(
    "robot",
    "Robot",
    [
      roundedRect(25, 32, 50, 44, 12),
      roundedRect(16, 45, 12, 20, 4),
      roundedRect(72, 45, 12, 20, 4),
      "M47.5 19 H52.5 V34 H47.5 Z",
      circle(50, 15, 6),
    ].join(" "),
    50,
    52,
    22,
    1.2,
  ),
  turtle: def(
    "turtle",
    "Turtle",
    [
      "M10 66 C10 46 26 34 42 34 C58 34 74 46 74 66 C74 72 70 74 64 74 H20 C14 74 10 72 10 66 Z",
      circle(78, 41, 11),
      ellipse(24, 76, 8, 6),
      ellipse(58, 76, 8, 6),
    ].join(" "),
    78,
    41,
    11,
    0.6,
  ),
  fox: def(
    "fox",
    "Fox",
    "M17 12 L38 32 C45 30 55 30 62 32 L83 12 C89 25 90 39 85 51 C78 67 63 79 50 87 " +
      "C37 79 22 67 15 51 C10 39 11 25 17 12 Z",
    50,
    47,
    20,
    1.1,
  ),
  octopus: def(
    "octopus",
    "Octopus",
    "M23 40 C23 24 35 11 50 11 C65 11 77 24 77 40 C77 50 75 56 72 60 L80 78 C83 85 75 89 72 82 " +
      "L64 67 L62 83 C61 90 53 90 53 83 L52 69 L48 69 L47 83 C47 90 39 90 38 83 L36 67 L28 82 " +
      "C25 89 17 85 20 78 L28 60 C25 56 23 50 23 40 Z",
    50,
    36,
    18,
    1.15,
  ),
  sprout: def(
    "sprout",
    "Sprout",
    [
      "M30 62 H70 L65 86 C64.5 89 63 90 60 90 H40 C37 90 35.5 89 35 86 Z",
      roundedRect(23, 54, 54, 10, 3),
      "M48.5 30 H51.5 V55 H48.5 Z",
      "M50 41 C38 44 26 40 22 30 C32 26 44 28 50 41 Z",
      "M50 35 C56 22 68 18 80 22 C76 34 62 38 50 35 Z",
    ].join(" "),
    50,
    71,
    16,
    1.05,
  ),
  bunny: def(
    "bunny",
    "Bunny",
    [ellipse(50, 64, 30, 26), ellipse(38, 27, 7, 19, -10), ellipse(62, 27, 7, 19, 10)].join(" "),
    50,
    62,
    17,
    1.15,
  ),
  whale: def(
    "whale",
    "Whale",
    [
      "M10 58 C10 42 24 34 40 34 C56 34 66 42 72 52 C76 46 80 38 84 32 C88 29 93 32 91 38 " +
        "C89 46 84 56 76 64 C68 76 54 82 40 82 C22 82 10 72 10 58 Z",
      "M30 30 C27 26 22 25 20 20 C25 20 28 22 30 25 C32 22 35 20 40 20 C38 25 33 26 30 30 Z",
    ].join(" "),
    32,
    54,
    16,
    1,
  ),
  cloud: def(
    "cloud",
    "Cloud",
    "M22 74 C12 74 8 66 10 60 C12 52 20 48 26 50 C26 38 36 30 48 32 C56 24 72 26 76 38 " +
      "C86 38 92 48 90 58 C90 68 84 74 76 74 Z",
    50,
    54,
    17,
    1.15,
  ),
};

// The character drawn for an agent colour (an unlisted colour draws the robot).
export function avatarDefinition(color: string | null | undefined): AvatarDefinition {
  return BUILT_IN_AVATARS[agentColor(color).shape]!;
}

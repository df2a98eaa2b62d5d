// One frame of a prepared avatar: which slices show, where, in which order and colour, and
// the eyes; written as a static SVG or painted on a canvas.
import { EYE_COLOR } from "./colors";
import { fmt } from "./path";
import type { AvatarPose } from "./pose";
import type { AvatarVolume, Slice } from "./volume";

// A 2D affine matrix [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f.
export type Matrix = [number, number, number, number, number, number];

export function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

export type Palette = readonly [dark: string, mid: string, light: string];

export interface SliceShape {
  kind: "slice";
  slice: Slice;
  matrix: Matrix;
  color: string;
  depth: number;
}

export interface EyeShape {
  kind: "eye";
  matrix: Matrix;
  depth: number;
  // pill: a rounded rectangle; happy: a quadratic arc stroked with round caps
  shape: "pill" | "happy";
  x: number;
  y: number;
  w: number;
  h: number;
  stroke: number;
  arc: [x0: number, y0: number, cx: number, cy: number, x1: number, y1: number];
}

export interface Frame {
  shapes: (SliceShape | EyeShape)[];
  outer: Matrix; // lift, squash and roll of the whole picture
}

// ------------------------------------------------------------------------------------
// Colours: the back of the body in the dark tone, its front in the body colour with a
// light touch on the front-most slices.

function hex(c: string): [number, number, number] {
  const v = parseInt(c.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

function mix(a: string, b: string, f: number): string {
  const p = hex(a);
  const q = hex(b);
  const ch = (i: number) => Math.round(p[i]! + (q[i]! - p[i]!) * f);
  return `#${((1 << 24) | (ch(0) << 16) | (ch(1) << 8) | ch(2)).toString(16).slice(1)}`;
}

const shades = new Map<string, string[]>();

function sliceColors(vol: AvatarVolume, palette: Palette): string[] {
  const key = `${vol.id}|${vol.depth}|${vol.path.length}|${palette.join()}`;
  let out = shades.get(key);
  if (out) return out;
  out = vol.slices.map((s) => {
    const half = vol.parts[s.part]!.depth / 2 || 1;
    const u = Math.max(-1, Math.min(1, s.at / half));
    if (u <= 0) return mix(palette[0], palette[1], Math.pow(1 + u, 0.8));
    return mix(palette[1], palette[2], 0.22 * u * u);
  });
  if (shades.size > 256) shades.clear();
  shades.set(key, out);
  return out;
}

// ------------------------------------------------------------------------------------
// Level of detail: per drawn size, the slices kept (32 sizes per volume).

const lodCache = new WeakMap<AvatarVolume, Map<number, Uint8Array>>();

function keptSlices(vol: AvatarVolume, size: number | null): Uint8Array | null {
  if (!size) return null;
  const px = Math.round(size);
  let bySize = lodCache.get(vol);
  if (!bySize) lodCache.set(vol, (bySize = new Map()));
  const have = bySize.get(px);
  if (have) return have;
  const gap = (0.75 * 100) / px;
  const keep = new Uint8Array(vol.slices.length);
  vol.parts.forEach((_, p) => {
    const idx: number[] = [];
    vol.slices.forEach((s, i) => s.part === p && idx.push(i));
    if (!idx.length) return;
    keep[idx[0]!] = 1;
    keep[idx[idx.length - 1]!] = 1;
    let last = vol.slices[idx[0]!]!.at;
    for (const i of idx) {
      const at = vol.slices[i]!.at;
      if (at === 0 || at - last >= gap) {
        keep[i] = 1;
        last = at;
      }
    }
  });
  if (bySize.size >= 32) bySize.delete(bySize.keys().next().value!);
  bySize.set(px, keep);
  return keep;
}

// ------------------------------------------------------------------------------------

export function composeFrame(vol: AvatarVolume, pose: AvatarPose, palette: Palette, size: number | null): Frame {
  const cY = Math.cos(pose.yaw);
  const sY = Math.sin(pose.yaw);
  const cP = Math.cos(pose.pitch);
  const sP = Math.sin(pose.pitch);
  const [bx0, by0, bx1, by1] = vol.box;
  const cx = (bx0 + bx1) / 2;
  const cy = (by0 + by1) / 2;
  const matrixAt = (a: number): Matrix => [cY, sY * sP, 0, cP, cx - cY * cx + sY * a, cy - cP * cy - sY * sP * cx - cY * sP * a];
  const depthOf = (x: number, y: number, z: number) => sP * (y - cy) + cP * (-sY * (x - cx) + cY * z);
  const shift = Math.hypot(sY, cY * sP);
  const hideFactor = Math.min(Math.abs(cY), Math.abs(cP));
  const keep = keptSlices(vol, size);
  const colors = sliceColors(vol, palette);
  const { x: ex, y: ey, spacing } = vol.eyes;
  const shapes: (SliceShape | EyeShape)[] = [];

  vol.slices.forEach((slice, i) => {
    if (keep && !keep[i]) return;
    if (slice.inset > 0 && Math.abs(slice.at) * shift <= slice.inset * hideFactor) return;
    const part = vol.parts[slice.part]!;
    const [px, py] = slice.part === vol.eyePart ? [ex, ey] : part.center;
    shapes.push({ kind: "slice", slice, matrix: matrixAt(slice.at), color: colors[i]!, depth: depthOf(px, py, slice.at) });
  });

  if (vol.eyePart >= 0) {
    const s = vol.eyeScale;
    const w = 4 * s;
    const h = 11 * s;
    const gx = pose.gazeX * (pose.gazeX >= 0 ? vol.gaze.right : vol.gaze.left) * 1.5 * s;
    const gy = pose.gazeY * (pose.gazeY >= 0 ? vol.gaze.down : vol.gaze.up) * 1.1 * s;
    for (const e of [0, 1] as const) {
      const visible = vol.eyeNormals[e].every((n) => sP * n[1] + cP * (-sY * n[0] + cY * n[2]) > 0.22);
      if (!visible) continue;
      const x = ex + (e === 0 ? -spacing / 2 : spacing / 2) + gx;
      const y = ey + gy;
      const z = vol.eyeHeights[e] + 1.5;
      const squint = e === 0 ? pose.squintL : pose.squintR;
      const open = Math.max(h * Math.max(0.09, (1 - pose.blink) * (1 - 0.4 * squint)), 0.55 * w);
      shapes.push({
        kind: "eye",
        matrix: matrixAt(z),
        // placed in the painter's order by the eye point, as the eye part's slices are
        depth: depthOf(ex, ey, z),
        shape: pose.eyes,
        x: x - w / 2,
        y: y + 0.18 * (h - open) - open / 2,
        w,
        h: open,
        stroke: 0.6 * w,
        arc: [x - 0.72 * w, y + 0.1 * h, x, y - 0.42 * h, x + 0.72 * w, y + 0.1 * h],
      });
    }
  }
  // Back to front; an eye goes after the slices of its own depth.
  shapes.sort((a, b) => a.depth - b.depth || (a.kind === b.kind ? 0 : a.kind === "eye" ? 1 : -1));

  const bx = cx;
  const by = by1;
  const r = (pose.roll * Math.PI) / 180;
  const cr = Math.cos(r);
  const sr = Math.sin(r);
  // translate(bx, by + lift) . rotate(roll) . scale(sx, sy) . translate(-bx, -by)
  const a = cr * pose.sx;
  const b = sr * pose.sx;
  const c = -sr * pose.sy;
  const d = cr * pose.sy;
  const outer: Matrix = [a, b, c, d, bx - a * bx - c * by, by + pose.lift - b * bx - d * by];
  return { shapes, outer };
}

// The part of the 100-unit box that a frame covers (for fitting the canvas).
export function frameBounds(frame: Frame): [number, number, number, number] {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const s of frame.shapes) {
    const m = multiply(frame.outer, s.matrix);
    const box = s.kind === "slice" ? s.slice.box : [s.arc[0], s.y - s.stroke, s.arc[4], s.y + s.h + s.stroke];
    for (const [px, py] of [
      [box[0]!, box[1]!],
      [box[2]!, box[1]!],
      [box[0]!, box[3]!],
      [box[2]!, box[3]!],
    ] as const) {
      const x = m[0] * px + m[2] * py + m[4];
      const y = m[1] * px + m[3] * py + m[5];
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  return [x0, y0, x1, y1];
}

const mat = (m: Matrix) => `matrix(${m.map(fmt).join(" ")})`;

function escapeXml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// A static picture of one frame in a 100 x 100 view box; each outline is defined once.
export function frameSvg(frame: Frame, title: string | null): string {
  const defs = new Map<string, Slice>();
  const body: string[] = [];
  for (const s of frame.shapes) {
    if (s.kind === "slice") {
      defs.set(s.slice.outline, s.slice);
      body.push(`<use href="#${s.slice.outline}" transform="${mat(s.matrix)}" fill="${s.color}"/>`);
    } else if (s.shape === "pill") {
      body.push(
        `<rect x="${fmt(s.x)}" y="${fmt(s.y)}" width="${fmt(s.w)}" height="${fmt(s.h)}" rx="${fmt(Math.min(s.w, s.h) / 2)}" transform="${mat(s.matrix)}" fill="${EYE_COLOR}"/>`,
      );
    } else {
      const [x0, y0, qx, qy, x1, y1] = s.arc.map(fmt);
      body.push(
        `<path d="M${x0} ${y0} Q${qx} ${qy} ${x1} ${y1}" transform="${mat(s.matrix)}" fill="none" stroke="${EYE_COLOR}" stroke-width="${fmt(s.stroke)}" stroke-linecap="round"/>`,
      );
    }
  }
  const defText = [...defs.values()].map((s) => `<path id="${s.outline}" d="${s.d}" fill-rule="${s.rule}"/>`).join("");
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" overflow="visible">` +
    (title ? `<title>${escapeXml(title)}</title>` : "") +
    `<defs>${defText}</defs><g transform="${mat(frame.outer)}">${body.join("")}</g></svg>`
  );
}

// Compiled outlines, shared by every canvas; cleared when it grows past 4,096.
const paths = new Map<string, Path2D>();

function pathOf(slice: Slice): Path2D {
  let p = paths.get(slice.outline);
  if (!p) {
    if (paths.size >= 4096) paths.clear();
    p = new Path2D(slice.d);
    paths.set(slice.outline, p);
  }
  return p;
}

// Paints a frame; `base` maps the 100-unit box to the canvas's pixels.
export function paintFrame(ctx: CanvasRenderingContext2D, frame: Frame, base: Matrix): void {
  const outer = multiply(base, frame.outer);
  for (const s of frame.shapes) {
    const m = multiply(outer, s.matrix);
    ctx.setTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
    if (s.kind === "slice") {
      ctx.fillStyle = s.color;
      ctx.fill(pathOf(s.slice), s.slice.rule);
    } else if (s.shape === "pill") {
      ctx.fillStyle = EYE_COLOR;
      ctx.beginPath();
      ctx.roundRect(s.x, s.y, s.w, s.h, Math.min(s.w, s.h) / 2);
      ctx.fill();
    } else {
      ctx.strokeStyle = EYE_COLOR;
      ctx.lineWidth = s.stroke;
      ctx.lineCap = "round";
      ctx.beginPath();
      ctx.moveTo(s.arc[0], s.arc[1]);
      ctx.quadraticCurveTo(s.arc[2], s.arc[3], s.arc[4], s.arc[5]);
      ctx.stroke();
    }
  }
}

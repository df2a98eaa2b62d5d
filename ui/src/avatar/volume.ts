// Turning an avatar definition (a silhouette and the eye placement) into a prepared volume:
// parts with height fields, stacked slices parallel to the picture plane, and what the
// eyes need. Preparation is the expensive step and is cached; frames only project it.
import { simplifyLoop, traceLoops } from "./contour";
import { distanceField, Region } from "./geometry";
import { flattenPath, fmt, normalizePath, parsePath, type Polygon, type Segment } from "./path";

export interface AvatarDefinition {
  version: 1;
  id: string;
  name: string;
  body: { path: string };
  eyes: { x: number; y: number; spacing: number; scale: number };
}

export type Box = [minX: number, minY: number, maxX: number, maxY: number];
export type PartMode = "inflate" | "revolve-x" | "revolve-y";
export type Vec3 = [number, number, number];

export interface Slice {
  at: number;
  part: number;
  outline: string; // id of its outline; a slice and its mirror share one
  d: string;
  polygons: Polygon[];
  rule: "nonzero" | "evenodd";
  box: Box;
  inset: number;
}

export interface Part {
  mode: PartMode;
  polygons: Polygon[];
  box: Box;
  center: [number, number];
  thickness: number;
  depth: number;
  radii: [edge: number, depth: number];
  slices: Slice[];
  height(x: number, y: number): number;
}

export interface AvatarVolume {
  id: string;
  name: string;
  depth: number;
  path: string;
  parts: Part[];
  slices: Slice[]; // every part's, by `at`
  box: Box;
  eyes: AvatarDefinition["eyes"];
  eyePart: number;
  eyeHeights: [number, number];
  eyeScale: number;
  eyeNormals: [Vec3[], Vec3[]];
  gaze: { left: number; right: number; up: number; down: number };
  seed: number;
  silhouette: Region;
}

export class AvatarDefinitionError extends Error {
  constructor(readonly problems: string[]) {
    super(`Avatar definition refused: ${problems.join("; ")}`);
    this.name = "AvatarDefinitionError";
  }
}

export const EYE_MARGIN = 1.2;

export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

// ---------------------------------------------------------------------------------------
// Checks of the definition's shape

const SLUG = /^[a-z0-9](?:[a-z0-9-]{0,38}[a-z0-9])?$/;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function exactKeys(v: Record<string, unknown>, keys: readonly string[], where: string, problems: string[]) {
  for (const k of Object.keys(v)) if (!keys.includes(k)) problems.push(`${where} has an unknown field "${k}"`);
  for (const k of keys) if (!(k in v)) problems.push(`${where} is missing "${k}"`);
}

function checkShape(def: unknown, problems: string[]): def is AvatarDefinition {
  if (!isRecord(def)) {
    problems.push("The definition must be an object");
    return false;
  }
  exactKeys(def, ["version", "id", "name", "body", "eyes"], "The definition", problems);
  if (def.version !== 1) problems.push("version must be 1");
  if (typeof def.id !== "string" || !SLUG.test(def.id)) {
    problems.push('id must be 1 to 40 of a-z, 0-9 and "-", not starting or ending with "-"');
  }
  const name = typeof def.name === "string" ? [...def.name] : null;
  if (!name || name.length < 1 || name.length > 40 || CONTROL.test(def.name as string) || /[<>]/.test(def.name as string)) {
    problems.push('name must be 1 to 40 printable characters without "<" or ">"');
  }
  if (!isRecord(def.body)) problems.push("body must be an object");
  else {
    exactKeys(def.body, ["path"], "body", problems);
    if (typeof def.body.path !== "string") problems.push("body.path must be a text");
  }
  if (!isRecord(def.eyes)) problems.push("eyes must be an object");
  else {
    exactKeys(def.eyes, ["x", "y", "spacing", "scale"], "eyes", problems);
    for (const k of ["x", "y", "spacing", "scale"]) {
      if (typeof def.eyes[k] !== "number" || !Number.isFinite(def.eyes[k])) problems.push(`eyes.${k} must be a number`);
    }
  }
  return problems.length === 0;
}

// ---------------------------------------------------------------------------------------
// Eye shapes used by the checks

// Every point of the pill (w x h, round ends) grown by the margin lies on the silhouette.
function pillInside(region: Region, cx: number, cy: number, w: number, h: number, margin: number): boolean {
  const r = w / 2 + margin;
  const half = Math.max(0, h / 2 - w / 2);
  const step = 0.5;
  for (let y = cy - half - r; y <= cy + half + r + 1e-9; y += step) {
    for (let x = cx - r; x <= cx + r + 1e-9; x += step) {
      const dy = Math.max(0, Math.abs(y - cy) - half);
      if (Math.hypot(x - cx, dy) > r) continue;
      if (!region.inside(x, y)) return false;
    }
  }
  return true;
}

// The happy arc of an eye, stroked with round caps, stays inside with the margin.
function arcInside(region: Region, cx: number, cy: number, scale: number, margin: number): boolean {
  const w = 4 * scale;
  const h = 11 * scale;
  const x0 = cx - 0.72 * w;
  const x1 = cx + 0.72 * w;
  const yEnd = cy + 0.1 * h;
  const yCtl = cy - 0.42 * h;
  const r = 0.3 * w + margin;
  for (let i = 0; i <= 12; i++) {
    const t = i / 12;
    const u = 1 - t;
    const px = u * u * x0 + 2 * u * t * cx + t * t * x1;
    const py = u * u * yEnd + 2 * u * t * yCtl + t * t * yEnd;
    if (!region.inside(px, py)) return false;
    for (let a = 0; a < 12; a++) {
      const ang = (a / 12) * 2 * Math.PI;
      if (!region.inside(px + r * Math.cos(ang), py + r * Math.sin(ang))) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Parts and their heights

interface Subpath {
  segments: Segment[];
  polygon: Polygon;
  region: Region;
}

function splitSubpaths(segments: readonly Segment[]): Subpath[] {
  const out: Subpath[] = [];
  let cur: Segment[] = [];
  const flush = () => {
    if (cur.length === 0) return;
    const polys = flattenPath(cur);
    if (polys[0]) out.push({ segments: cur, polygon: polys[0], region: new Region([polys[0]]) });
    cur = [];
  };
  for (const s of segments) {
    if (s.k === "M") flush();
    cur.push(s);
  }
  flush();
  return out;
}

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

// Cross-section radii along one axis, sampled every 0.2, with a lookup that interpolates.
function radiusTable(samples: number[], start: number) {
  return (p: number) => {
    const f = (p - start) / 0.2;
    if (f < 0 || f > samples.length - 1) return 0;
    const i = Math.floor(f);
    const a = samples[i]!;
    const b = samples[Math.min(samples.length - 1, i + 1)]!;
    return a + (b - a) * (f - i);
  };
}

interface Sections {
  mids: number[];
  radii: number[];
  start: number;
  single: boolean;
  widest: number;
}

function sections(region: Region, along: "x" | "y"): Sections {
  const lo = along === "y" ? region.minY : region.minX;
  const hi = along === "y" ? region.maxY : region.maxX;
  const mids: number[] = [];
  const radii: number[] = [];
  let single = true;
  let widest = 0;
  for (let p = lo; p <= hi + 1e-9; p += 0.2) {
    const iv = along === "y" ? region.intervals(p) : region.columnIntervals(p);
    if (iv.length === 0) {
      radii.push(0);
      continue;
    }
    if (iv.length !== 2) single = false;
    const a = iv[0]!;
    const b = iv[iv.length - 1]!;
    mids.push((a + b) / 2);
    radii.push((b - a) / 2);
    widest = Math.max(widest, b - a);
  }
  return { mids, radii, start: lo, single, widest };
}

function centredOn(s: Sections, axis: number): boolean {
  if (!s.single || s.mids.length === 0) return false;
  const tol = Math.max(0.8, 0.04 * s.widest);
  return s.mids.every((m) => Math.abs(m - axis) <= tol);
}

// Whether the whole silhouette mirrors about its horizontal middle line.
function horizontalAxis(silhouette: Region, solids: Subpath[], filled: Uint8Array, area: number): number | null {
  if (solids.length < 2 || silhouette.width < 1.1 * silhouette.height) return null;
  const mid = (silhouette.minY + silhouette.maxY) / 2;
  for (const s of solids) if (Math.abs((s.region.minY + s.region.maxY) / 2 - mid) > 1.5) return null;
  let differ = 0;
  for (let j = 0; j < 100; j++) {
    const y = j + 0.5;
    if (y >= mid) break;
    const my = 2 * mid - y;
    for (let i = 0; i < 100; i++) {
      const a = filled[j * 100 + i]!;
      const b = silhouette.inside(i + 0.5, my) ? 1 : 0;
      if (a !== b) differ++;
    }
  }
  return differ < 0.02 * area ? mid : null;
}

interface Grid {
  x0: number;
  y0: number;
  nx: number;
  ny: number;
  step: number;
  sd: Float64Array;
  h: Float64Array;
}

function polygonsPath(polys: readonly Polygon[]): string {
  return polys
    .map((p) => {
      let s = `M${fmt(p[0]!)} ${fmt(p[1]!)}`;
      for (let k = 2; k < p.length; k += 2) s += ` L${fmt(p[k]!)} ${fmt(p[k + 1]!)}`;
      return `${s} Z`;
    })
    .join(" ");
}

function boxOf(polys: readonly Polygon[]): Box {
  let a = Infinity;
  let b = Infinity;
  let c = -Infinity;
  let d = -Infinity;
  for (const p of polys) {
    for (let k = 0; k < p.length; k += 2) {
      a = Math.min(a, p[k]!);
      c = Math.max(c, p[k]!);
      b = Math.min(b, p[k + 1]!);
      d = Math.max(d, p[k + 1]!);
    }
  }
  return [a, b, c, d];
}

// Running maximum over a window of 2r + 1 samples of a line (van Herk / Gil-Werman: one
// pass each way over blocks of the window's length).
function lineMax(src: Float64Array, start: number, stride: number, n: number, r: number, out: Float64Array, pre: Float64Array, suf: Float64Array) {
  const w = 2 * r + 1;
  for (let i = 0; i < n; i++) {
    const v = src[start + i * stride]!;
    pre[i] = i % w === 0 ? v : Math.max(pre[i - 1]!, v);
  }
  for (let i = n - 1; i >= 0; i--) {
    const v = src[start + i * stride]!;
    suf[i] = i === n - 1 || (i + 1) % w === 0 ? v : Math.max(suf[i + 1]!, v);
  }
  for (let i = 0; i < n; i++) {
    const a = Math.max(0, i - r);
    const b = Math.min(n - 1, i + r);
    let m: number;
    if (Math.floor(a / w) !== Math.floor(b / w)) m = Math.max(suf[a]!, pre[b]!);
    // within one block: a window from the block's start, or one cut short by the end
    else m = a % w === 0 ? pre[b]! : suf[a]!;
    out[start + i * stride] = m;
  }
}

// Separable running maximum over +-r nodes.
function maxFilter(src: Float64Array, nx: number, ny: number, r: number): Float64Array {
  const tmp = new Float64Array(src.length);
  const out = new Float64Array(src.length);
  const pre = new Float64Array(Math.max(nx, ny));
  const suf = new Float64Array(Math.max(nx, ny));
  for (let j = 0; j < ny; j++) lineMax(src, j * nx, 1, nx, r, tmp, pre, suf);
  for (let i = 0; i < nx; i++) lineMax(tmp, i, nx, ny, r, out, pre, suf);
  return out;
}

// Boxes of the narrow protrusions (ears, tentacles) of an inflated part, grown and merged.
function narrowBoxes(g: Grid): { box: Box; top: number }[] {
  const { nx, ny, step } = g;
  const wide = maxFilter(g.sd, nx, ny, Math.max(1, Math.round(5 / step)));
  const narrow = new Uint8Array(nx * ny);
  for (let k = 0; k < nx * ny; k++) narrow[k] = g.sd[k]! > 0 && wide[k]! < 4 ? 1 : 0;
  const seen = new Uint8Array(nx * ny);
  let found: { box: Box; top: number }[] = [];
  for (let k0 = 0; k0 < nx * ny; k0++) {
    if (!narrow[k0] || seen[k0]) continue;
    const stack = [k0];
    seen[k0] = 1;
    let count = 0;
    let top = 0;
    let bi0 = Infinity;
    let bj0 = Infinity;
    let bi1 = -Infinity;
    let bj1 = -Infinity;
    const visit = (n: number) => {
      if (narrow[n] && !seen[n]) {
        seen[n] = 1;
        stack.push(n);
      }
    };
    while (stack.length) {
      const k = stack.pop()!;
      count++;
      const i = k % nx;
      const j = (k - i) / nx;
      if (i < bi0) bi0 = i;
      if (i > bi1) bi1 = i;
      if (j < bj0) bj0 = j;
      if (j > bj1) bj1 = j;
      if (g.h[k]! > top) top = g.h[k]!;
      if (i > 0) visit(k - 1);
      if (i + 1 < nx) visit(k + 1);
      if (j > 0) visit(k - nx);
      if (j + 1 < ny) visit(k + nx);
    }
    if (count * step * step < 2) continue;
    const box: Box = [g.x0 + bi0 * step - 2, g.y0 + bj0 * step - 2, g.x0 + bi1 * step + 2, g.y0 + bj1 * step + 2];
    found.push({ box, top });
  }
  for (let merged = true; merged; ) {
    merged = false;
    outer: for (let a = 0; a < found.length; a++) {
      for (let b = a + 1; b < found.length; b++) {
        const p = found[a]!.box;
        const q = found[b]!.box;
        if (p[0] <= q[2] && q[0] <= p[2] && p[1] <= q[3] && q[1] <= p[3]) {
          found[a] = {
            box: [Math.min(p[0], q[0]), Math.min(p[1], q[1]), Math.max(p[2], q[2]), Math.max(p[3], q[3])],
            top: Math.max(found[a]!.top, found[b]!.top),
          };
          found = found.filter((_, i) => i !== b);
          merged = true;
          break outer;
        }
      }
    }
  }
  return found;
}

interface PartBuild {
  part: Part;
  grid: Grid;
  levels: number[];
}

function buildPart(
  index: number,
  region: Region,
  mode: PartMode,
  axis: number | null,
  scale: number,
  outlinePath: string,
  outlineId: () => string,
): PartBuild {
  const box: Box = [region.minX, region.minY, region.maxX, region.maxY];
  const w = region.width;
  const hgt = region.height;
  const center: [number, number] = [(box[0] + box[2]) / 2, (box[1] + box[3]) / 2];
  const T = Math.max(0.25, Math.min(0.45, Math.min(w, hgt) / 24));

  let height: (x: number, y: number) => number;
  // The height at an inside point whose distance to the outline is known.
  let inner: (x: number, y: number, d: number) => number;
  let thickness: number;
  let D: number;
  let radii: [number, number] = [0, 0];
  let levels: number[];
  // Distances on the part's grid (its box grown by 1), positive inside.
  const x0 = box[0] - 1;
  const y0 = box[1] - 1;
  const nx = Math.ceil((w + 2) / T) + 1;
  const ny = Math.ceil((hgt + 2) / T) + 1;
  const sd = distanceField(region, x0, y0, T, nx, ny);
  const inRow = new Uint8Array(nx);
  let deepest = 0;
  for (let j = 0; j < ny; j++) {
    region.row(y0 + j * T, x0, T, nx, inRow);
    for (let i = 0; i < nx; i++) {
      const k = j * nx + i;
      if (inRow[i]) deepest = Math.max(deepest, sd[k]!);
      else sd[k] = -sd[k]!;
    }
  }

  if (mode === "inflate") {
    const R = 2 * deepest;
    thickness = R;
    D = Math.min(30, Math.max(3, 0.8 * Math.max(R, Math.min(0.4 * Math.max(w, hgt), 2.4 * R)))) * scale;
    const r1 = Math.min(R / 2, D / 2) * 0.9;
    const r2 = (D / 2) * 0.85;
    radii = [r1, r2];
    const half = D / 2;
    const profile = (d: number) => {
      if (d <= 0) return 0;
      if (d >= r1) return half;
      const u = 1 - d / r1;
      return half - r2 + r2 * Math.sqrt(1 - u * u);
    };
    height = (x, y) => profile(region.signedDistance(x, y));
    inner = (_x, _y, d) => profile(d);
    const P = clamp(Math.round(r2 / 0.8), 4, 14);
    levels = [half - r2];
    for (let s = 1; s < P; s++) levels.push(half - r2 + r2 * Math.sin((s / P) * (Math.PI / 2)));
  } else {
    const s = sections(region, mode === "revolve-y" ? "y" : "x");
    const radius = radiusTable(s.radii, s.start);
    const maxR = Math.max(...s.radii);
    thickness = 2 * maxR;
    D = 2 * maxR * scale;
    const ax = center[0];
    const ay = axis ?? center[1];
    inner =
      mode === "revolve-y"
        ? (x, y) => {
            const r = radius(y);
            const q = r * r - (x - ax) * (x - ax);
            return q > 0 ? scale * Math.sqrt(q) : 0;
          }
        : (x, y) => {
            const r = radius(x);
            const q = r * r - (y - ay) * (y - ay);
            return q > 0 ? scale * Math.sqrt(q) : 0;
          };
    height = (x, y) => (region.inside(x, y) ? inner(x, y, 0) : 0);
    const P = clamp(Math.round(D / 2 / 1.1), 5, 18);
    levels = [];
    for (let k = 1; k < P; k++) levels.push((D / 2) * Math.sin((k / P) * (Math.PI / 2)));
  }

  const hs = new Float64Array(nx * ny);
  for (let j = 0; j < ny; j++) {
    for (let i = 0; i < nx; i++) {
      const k = j * nx + i;
      if (sd[k]! > 0) hs[k] = inner(x0 + i * T, y0 + j * T, sd[k]!);
    }
  }
  const grid: Grid = { x0, y0, nx, ny, step: T, sd, h: hs };
  const part: Part = {
    mode,
    polygons: region.polygons as Polygon[],
    box,
    center,
    thickness,
    depth: D,
    radii,
    slices: [],
    height,
  };
  part.slices.push({
    at: 0,
    part: index,
    outline: outlineId(),
    d: outlinePath,
    polygons: region.polygons as Polygon[],
    rule: "nonzero",
    box,
    inset: 0,
  });

  const inset = (loops: Polygon[]) => {
    let m = Infinity;
    for (const l of loops) for (let k = 0; k < l.length; k += 6) m = Math.min(m, region.distance(l[k]!, l[k + 1]!));
    return Number.isFinite(m) ? m : 0;
  };
  const addLevel = (level: number, loops: Polygon[]) => {
    const box = boxOf(loops);
    const id = outlineId();
    const d = polygonsPath(loops);
    const ins = inset(loops);
    for (const at of [level, -level]) part.slices.push({ at, part: index, outline: id, d, polygons: loops, rule: "evenodd", box, inset: ins });
  };
  // The contour field: heights capped by the distance so that contours stay inside.
  const base = new Float64Array(nx * ny);
  for (let k = 0; k < base.length; k++) base[k] = Math.min(hs[k]!, 4 * sd[k]!);
  type NodeBox = [number, number, number, number];
  const contour = (level: number, box: NodeBox, values = base): Polygon[] => {
    const loops = traceLoops({ nx, x0, y0, step: T, values, level, box });
    return loops.map((l) => simplifyLoop(l, 0.04)).filter((l) => l.length >= 6);
  };
  // The nodes around some loops, with a margin: the region above a higher level lies
  // within the loops of a lower one.
  const nodeBox = (b: Box, margin: number): NodeBox => [
    clamp(Math.floor((b[0] - x0) / T) - margin, 0, nx - 1),
    clamp(Math.floor((b[1] - y0) / T) - margin, 0, ny - 1),
    clamp(Math.ceil((b[2] - x0) / T) + margin, 0, nx - 1),
    clamp(Math.ceil((b[3] - y0) / T) + margin, 0, ny - 1),
  ];

  let within: NodeBox = [0, 0, nx - 1, ny - 1];
  const kept: number[] = [0];
  for (const level of levels) {
    if (level < 0.02) continue;
    const loops = contour(level, within);
    if (loops.length === 0) continue;
    addLevel(level, loops);
    kept.push(level);
    within = nodeBox(boxOf(loops), 2);
  }

  if (mode === "inflate") {
    for (const { box: b, top } of narrowBoxes(grid)) {
      const box = nodeBox(b, 0);
      if (box[2] - box[0] < 2 || box[3] - box[1] < 2) continue;
      // Heights inside the box, tapered to nothing at its border.
      const tapered = new Float64Array(base.length);
      for (let j = box[1]; j <= box[3]; j++) {
        const y = y0 + j * T;
        for (let i = box[0]; i <= box[2]; i++) {
          const x = x0 + i * T;
          tapered[j * nx + i] = base[j * nx + i]! * clamp(Math.min(x - b[0], b[2] - x, y - b[1], b[3] - y), 0, 1);
        }
      }
      for (let k = 0; k + 1 < kept.length; k++) {
        const lo = kept[k]!;
        const hi = kept[k + 1]!;
        if (lo >= top) break;
        const n = Math.ceil((hi - lo) / 0.6);
        for (let q = 1; q < n; q++) {
          const level = lo + ((hi - lo) * q) / n;
          if (level < 0.02) continue;
          const loops = contour(level, box, tapered);
          if (loops.length) addLevel(level, loops);
        }
      }
    }
  }
  part.slices.sort((a, b) => a.at - b.at);
  return { part, grid, levels: kept };
}

// ---------------------------------------------------------------------------------------
// Eyes

function gradientNormal(h: (x: number, y: number) => number, x: number, y: number): Vec3 {
  const e = 0.375;
  const dx = (h(x + e, y) - h(x - e, y)) / (2 * e);
  const dy = (h(x, y + e) - h(x, y - e)) / (2 * e);
  const len = Math.hypot(dx, dy, 1);
  return [-dx / len, -dy / len, 1 / len];
}

// ---------------------------------------------------------------------------------------

export function buildVolume(def: unknown, depth = 6): AvatarVolume {
  const problems: string[] = [];
  if (!checkShape(def, problems)) throw new AvatarDefinitionError(problems);
  const parsed = parsePath(def.body.path);
  problems.push(...parsed.problems);
  if (problems.length) throw new AvatarDefinitionError(problems);
  const subpaths = splitSubpaths(parsed.segments);
  const silhouette = new Region(subpaths.map((s) => s.polygon));
  if (subpaths.length === 0) throw new AvatarDefinitionError(["Path draws nothing"]);

  // Size of the filled silhouette.
  const sb = boxOf(subpaths.map((s) => s.polygon));
  if (sb[0] < 6 || sb[1] < 6 || sb[2] > 94 || sb[3] > 94) problems.push("The silhouette must lie within 6..94");
  const long = Math.max(sb[2] - sb[0], sb[3] - sb[1]);
  const short = Math.min(sb[2] - sb[0], sb[3] - sb[1]);
  if (long < 40 || short < 14) problems.push("The silhouette must be at least 40 on its long side and 14 on its short side");
  const filled = new Uint8Array(100 * 100);
  let area = 0;
  for (let j = 0; j < 100; j++) {
    silhouette.row(j + 0.5, 0.5, 1, 100, filled, j * 100);
  }
  for (let k = 0; k < filled.length; k++) area += filled[k]!;
  if (area < 600) problems.push("The silhouette must fill at least 600 unit cells");

  // Eyes on the body.
  const { x: ex, y: ey, spacing, scale } = def.eyes;
  if (scale < 0.6 || scale > 1.8) problems.push("eyes.scale must lie within 0.6..1.8");
  if (spacing < 7 * scale || spacing > 40) problems.push("eyes.spacing must lie within 7 x scale..40");
  const eyeX = [ex - spacing / 2, ex + spacing / 2] as const;
  for (const [i, x] of eyeX.entries()) {
    if (!pillInside(silhouette, x, ey, 4 * scale, 11 * scale, EYE_MARGIN)) {
      problems.push(`The ${i === 0 ? "left" : "right"} eye must lie wholly on the body`);
    }
  }
  if (problems.length) throw new AvatarDefinitionError(problems);

  // Solid subpaths and holes.
  const solids: Subpath[] = [];
  const holes: { sub: Subpath; probe: [number, number] }[] = [];
  for (const sub of subpaths) {
    const r = sub.region;
    const step = r.width * r.height < 900 ? 0.5 : 1;
    const nx = Math.max(1, Math.ceil(r.width / step));
    const ny = Math.max(1, Math.ceil(r.height / step));
    const row = new Uint8Array(nx);
    const all = new Uint8Array(nx);
    let own = 0;
    let unfilled = 0;
    let firstUnfilled: [number, number] | null = null;
    for (let j = 0; j < ny; j++) {
      const y = r.minY + (j + 0.5) * step;
      r.row(y, r.minX + step / 2, step, nx, row);
      silhouette.row(y, r.minX + step / 2, step, nx, all);
      for (let i = 0; i < nx; i++) {
        if (!row[i]) continue;
        own++;
        if (!all[i]) {
          unfilled++;
          firstUnfilled ??= [r.minX + (i + 0.5) * step, y];
        }
      }
    }
    if (own > 0 && unfilled > 0.6 * own) holes.push({ sub, probe: firstUnfilled! });
    else if (own > 0) solids.push(sub);
  }

  const base = fnv1a(`${def.id}|${normalizePath(parsed.segments)}|${depth}`).toString(36);
  let outlines = 0;
  const outlineId = () => `av${base}-${outlines++}`;
  const axis = horizontalAxis(silhouette, solids, filled, area);
  const scaleZ = depth / 6;
  const builds: PartBuild[] = solids.map((solid, index) => {
    const own = holes.filter((h) => solid.region.inside(h.probe[0], h.probe[1]));
    const region = own.length ? new Region([solid.polygon, ...own.map((h) => h.sub.polygon)]) : solid.region;
    let mode: PartMode = "inflate";
    if (axis !== null) {
      if (centredOn(sections(region, "x"), axis)) mode = "revolve-x";
    } else if (solids.length > 1 && own.length === 0) {
      if (centredOn(sections(region, "y"), (region.minX + region.maxX) / 2)) mode = "revolve-y";
    }
    const path = normalizePath([...solid.segments, ...own.flatMap((h) => h.sub.segments)]);
    return buildPart(index, region, mode, axis, scaleZ, path, outlineId);
  });
  const parts = builds.map((b) => b.part);

  // The eye part and the eyes' size, height and surface.
  let eyePart = -1;
  let bestLow = 0;
  parts.forEach((p, i) => {
    const low = Math.min(p.height(eyeX[0], ey), p.height(eyeX[1], ey));
    if (low > bestLow) {
      bestLow = low;
      eyePart = i;
    }
  });
  let eyeScale = scale;
  for (const f of [1.45, 1.38, 1.3, 1.22, 1.15, 1.08]) {
    const s = f * scale;
    if (eyeX.every((x) => arcInside(silhouette, x, ey, s, 3))) {
      eyeScale = s;
      break;
    }
  }
  const w = 4 * eyeScale;
  const h = 11 * eyeScale;
  const eyeHeights: [number, number] = [0, 0];
  const eyeNormals: [Vec3[], Vec3[]] = [[], []];
  const eyeH = eyePart >= 0 ? parts[eyePart]!.height : () => 0;
  eyeX.forEach((x, e) => {
    const hw = w / 2 + 1.5 * eyeScale;
    const hh = h / 2 + 1.1 * eyeScale;
    let top = 0;
    for (let a = 0; a < 5; a++) for (let b = 0; b < 5; b++) top = Math.max(top, eyeH(x - hw + (a * 2 * hw) / 4, ey - hh + (b * 2 * hh) / 4));
    eyeHeights[e] = top;
    eyeNormals[e] = [gradientNormal(eyeH, x, ey), gradientNormal(eyeH, x - w / 2, ey), gradientNormal(eyeH, x + w / 2, ey)];
  });

  // How far the gaze may move each way.
  const travel = (dx: number, dy: number) => {
    for (const f of [1, 0.8, 0.6, 0.4, 0.2]) {
      if (eyeX.every((x) => arcInside(silhouette, x + dx * f * 1.5 * eyeScale, ey + dy * f * 1.1 * eyeScale, eyeScale, 1.5))) return f;
    }
    return 0;
  };
  const gaze = { left: travel(-1, 0), right: travel(1, 0), up: travel(0, -1), down: travel(0, 1) };

  const slices = parts.flatMap((p) => p.slices).sort((a, b) => a.at - b.at);
  return {
    id: def.id,
    name: def.name,
    depth,
    path: normalizePath(parsed.segments),
    parts,
    slices,
    box: sb,
    eyes: { ...def.eyes },
    eyePart,
    eyeHeights,
    eyeScale,
    eyeNormals,
    gaze,
    seed: fnv1a(def.id),
    silhouette,
  };
}

const cache = new Map<string, AvatarVolume>();
export const VOLUME_CACHE_LIMIT = 64;

const cacheKey = (def: AvatarDefinition, depth: number) => `${depth}|${JSON.stringify(def)}`;

export function cachedVolume(def: AvatarDefinition, depth = 6): AvatarVolume | null {
  return cache.get(cacheKey(def, depth)) ?? null;
}

// Prepares a definition once per definition and depth; the oldest entry goes first.
export function prepareAvatar(def: AvatarDefinition, depth = 6): AvatarVolume {
  const key = cacheKey(def, depth);
  const have = cache.get(key);
  if (have) return have;
  const vol = buildVolume(def, depth);
  cache.set(key, vol);
  while (cache.size > VOLUME_CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  return vol;
}


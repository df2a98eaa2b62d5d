import type { Polygon } from "./path";

// A scalar field on a grid of nodes x0 + i * step, y0 + j * step (row by row, `nx` a row),
// traced where it crosses `level` within the nodes i0..i1, j0..j1. Nodes on that box's
// border count as below the level, so every loop closes.
export interface Field {
  nx: number;
  x0: number;
  y0: number;
  step: number;
  values: Float64Array;
  level: number;
  box: [i0: number, j0: number, i1: number, j1: number];
}

// Undirected segments of each marching-squares case as pairs of cell edges
// (0 top, 1 right, 2 bottom, 3 left); the saddles 5 and 10 are resolved separately.
const CASES: readonly (readonly number[])[] = [
  [],
  [3, 0],
  [0, 1],
  [3, 1],
  [1, 2],
  [],
  [0, 2],
  [3, 2],
  [2, 3],
  [0, 2],
  [],
  [1, 2],
  [3, 1],
  [0, 1],
  [3, 0],
  [],
];

const SADDLE_A = [0, 1, 2, 3];
const SADDLE_B = [3, 0, 1, 2];

let scratchV = new Float64Array(0);
let scratchSlots = new Int32Array(0);
let scratchSegs = new Int32Array(0);

// Closed loops where the field crosses zero (positive inside). Every node on the grid's
// border must be negative so that all loops close.
export function traceLoops(f: Field): Polygon[] {
  const { x0: gx0, y0: gy0, step, level } = f;
  const [i0, j0, i1, j1] = f.box;
  const nx = i1 - i0 + 1;
  const ny = j1 - j0 + 1;
  const x0 = gx0 + i0 * step;
  const y0 = gy0 + j0 * step;
  const nodes = nx * ny;
  if (scratchV.length < nodes) scratchV = new Float64Array(nodes);
  const v = scratchV;
  for (let j = 0; j < ny; j++) {
    const row = (j + j0) * f.nx + i0;
    const edgeRow = j === 0 || j === ny - 1;
    for (let i = 0; i < nx; i++) {
      let d = edgeRow || i === 0 || i === nx - 1 ? -1 : f.values[row + i]! - level;
      if (d === 0) d = -1e-9;
      v[j * nx + i] = d;
    }
  }
  // Edge ids: horizontal (i, j)-(i+1, j) is 2 * (j * nx + i), vertical (i, j)-(i, j+1) is that + 1.
  // Each crossed edge touches two segments, kept in two slots per edge.
  if (scratchSlots.length < 4 * nodes) scratchSlots = new Int32Array(4 * nodes);
  const slots = scratchSlots;
  slots.fill(-1, 0, 4 * nodes);
  let segs = scratchSegs;
  let count = 0;
  const edge = [0, 0, 0, 0];
  for (let j = 0; j + 1 < ny; j++) {
    for (let i = 0; i + 1 < nx; i++) {
      const k = j * nx + i;
      const a = v[k]!;
      const b = v[k + 1]!;
      const c = v[k + nx + 1]!;
      const d = v[k + nx]!;
      const idx = (a > 0 ? 1 : 0) | (b > 0 ? 2 : 0) | (c > 0 ? 4 : 0) | (d > 0 ? 8 : 0);
      if (idx === 0 || idx === 15) continue;
      edge[0] = 2 * k;
      edge[1] = 2 * (k + 1) + 1;
      edge[2] = 2 * (k + nx);
      edge[3] = 2 * k + 1;
      let pairs: readonly number[];
      if (idx === 5 || idx === 10) {
        const mid = (a + b + c + d) / 4 > 0;
        // 5: corners 0 and 2 inside; 10: corners 1 and 3 inside.
        pairs = (idx === 5) === mid ? SADDLE_A : SADDLE_B;
      } else {
        pairs = CASES[idx]!;
      }
      for (let p = 0; p < pairs.length; p += 2) {
        if (segs.length < 2 * (count + 1)) {
          const grown = new Int32Array(Math.max(64, segs.length * 2));
          grown.set(segs);
          segs = scratchSegs = grown;
        }
        const ea = edge[pairs[p]!]!;
        const eb = edge[pairs[p + 1]!]!;
        segs[2 * count] = ea;
        segs[2 * count + 1] = eb;
        if (slots[2 * ea]! < 0) slots[2 * ea] = count;
        else slots[2 * ea + 1] = count;
        if (slots[2 * eb]! < 0) slots[2 * eb] = count;
        else slots[2 * eb + 1] = count;
        count++;
      }
    }
  }
  const pushPoint = (id: number, out: number[]) => {
    const cell = id >> 1;
    const va = v[cell]!;
    const i = cell % nx;
    const j = (cell - i) / nx;
    if ((id & 1) === 0) {
      const t = va / (va - v[cell + 1]!);
      out.push(x0 + (i + t) * step, y0 + j * step);
    } else {
      const t = va / (va - v[cell + nx]!);
      out.push(x0 + i * step, y0 + (j + t) * step);
    }
  };
  const used = new Uint8Array(count);
  const loops: Polygon[] = [];
  for (let s0 = 0; s0 < count; s0++) {
    if (used[s0]) continue;
    used[s0] = 1;
    const start = segs[2 * s0]!;
    const loop: number[] = [];
    pushPoint(start, loop);
    let e = segs[2 * s0 + 1]!;
    let seg = s0;
    while (e !== start) {
      pushPoint(e, loop);
      const s1 = slots[2 * e]!;
      const s2 = slots[2 * e + 1]!;
      const next = s1 !== seg && s1 >= 0 && !used[s1] ? s1 : s2 !== seg && s2 >= 0 && !used[s2] ? s2 : -1;
      if (next < 0) break;
      used[next] = 1;
      seg = next;
      e = segs[2 * next] === e ? segs[2 * next + 1]! : segs[2 * next]!;
    }
    loops.push(loop);
  }
  return loops;
}

function simplifyChain(pts: Polygon, a: number, b: number, tol: number, keep: Uint8Array) {
  const ax = pts[2 * a]!;
  const ay = pts[2 * a + 1]!;
  const bx = pts[2 * b]!;
  const by = pts[2 * b + 1]!;
  const dx = bx - ax;
  const dy = by - ay;
  const len = Math.hypot(dx, dy);
  let far = -1;
  let best = tol;
  for (let k = a + 1; k < b; k++) {
    const px = pts[2 * k]! - ax;
    const py = pts[2 * k + 1]! - ay;
    const d = len > 0 ? Math.abs(px * dy - py * dx) / len : Math.hypot(px, py);
    if (d > best) {
      best = d;
      far = k;
    }
  }
  if (far < 0) return;
  keep[far] = 1;
  simplifyChain(pts, a, far, tol, keep);
  simplifyChain(pts, far, b, tol, keep);
}

// Douglas-Peucker on a closed loop, first split at the point farthest from the start.
export function simplifyLoop(loop: Polygon, tol: number): Polygon {
  const n = loop.length / 2;
  if (n <= 8) return loop;
  let far = 0;
  let best = -1;
  for (let k = 1; k < n; k++) {
    const d = Math.hypot(loop[2 * k]! - loop[0]!, loop[2 * k + 1]! - loop[1]!);
    if (d > best) {
      best = d;
      far = k;
    }
  }
  const closed = [...loop, loop[0]!, loop[1]!];
  const keep = new Uint8Array(n + 1);
  keep[0] = keep[far] = keep[n] = 1;
  simplifyChain(closed, 0, far, tol, keep);
  simplifyChain(closed, far, n, tol, keep);
  const out: number[] = [];
  for (let k = 0; k < n; k++) if (keep[k]) out.push(loop[2 * k]!, loop[2 * k + 1]!);
  return out;
}

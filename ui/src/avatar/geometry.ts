import type { Polygon } from "./path";

// A filled region of polygons under the non-zero winding rule, with what the volume
// builder asks of it: inside tests, rows of samples and distances to its edges.
export class Region {
  readonly edges: Float64Array; // x0, y0, x1, y1 per edge
  readonly minX: number;
  readonly minY: number;
  readonly maxX: number;
  readonly maxY: number;
  private grid: EdgeBuckets | null = null;

  constructor(readonly polygons: readonly Polygon[]) {
    let n = 0;
    for (const p of polygons) n += p.length / 2;
    this.edges = new Float64Array(n * 4);
    let k = 0;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const p of polygons) {
      const m = p.length / 2;
      for (let i = 0; i < m; i++) {
        const x0 = p[2 * i]!;
        const y0 = p[2 * i + 1]!;
        const j = (i + 1) % m;
        this.edges[k++] = x0;
        this.edges[k++] = y0;
        this.edges[k++] = p[2 * j]!;
        this.edges[k++] = p[2 * j + 1]!;
        if (x0 < minX) minX = x0;
        if (x0 > maxX) maxX = x0;
        if (y0 < minY) minY = y0;
        if (y0 > maxY) maxY = y0;
      }
    }
    this.minX = minX;
    this.minY = minY;
    this.maxX = maxX;
    this.maxY = maxY;
  }

  get width() {
    return this.maxX - this.minX;
  }
  get height() {
    return this.maxY - this.minY;
  }

  winding(px: number, py: number): number {
    const e = this.edges;
    let w = 0;
    for (let k = 0; k < e.length; k += 4) {
      const y0 = e[k + 1]!;
      const y1 = e[k + 3]!;
      if (y0 <= py ? y1 > py : y1 <= py) {
        const x = e[k]! + ((py - y0) / (y1 - y0)) * (e[k + 2]! - e[k]!);
        if (x > px) w += y1 > y0 ? 1 : -1;
      }
    }
    return w;
  }

  inside(px: number, py: number): boolean {
    if (px < this.minX || px > this.maxX || py < this.minY || py > this.maxY) return false;
    return this.winding(px, py) !== 0;
  }

  // Fill of the samples x0 + i * step (i < n) on the row y, in one pass over the edges.
  row(y: number, x0: number, step: number, n: number, out: Uint8Array, offset = 0): void {
    const e = this.edges;
    const xs: number[] = [];
    const ds: number[] = [];
    for (let k = 0; k < e.length; k += 4) {
      const y0 = e[k + 1]!;
      const y1 = e[k + 3]!;
      if (y0 <= y ? y1 > y : y1 <= y) {
        xs.push(e[k]! + ((y - y0) / (y1 - y0)) * (e[k + 2]! - e[k]!));
        ds.push(y1 > y0 ? 1 : -1);
      }
    }
    const order = xs.map((_, i) => i).sort((a, b) => xs[a]! - xs[b]!);
    let w = 0;
    let c = 0;
    for (let i = 0; i < n; i++) {
      const x = x0 + i * step;
      while (c < order.length && xs[order[c]!]! < x) w += ds[order[c++]!]!;
      out[offset + i] = w !== 0 ? 1 : 0;
    }
  }

  // Filled intervals of the row y as [start, end] pairs.
  intervals(y: number): number[] {
    return this.crossings(y, 1);
  }

  // The same for the column x.
  columnIntervals(x: number): number[] {
    return this.crossings(x, 0);
  }

  // Where the line `axis` = at (0: x, 1: y) enters and leaves the filled region.
  private crossings(at: number, axis: 0 | 1): number[] {
    const e = this.edges;
    const other = 1 - axis;
    const hits: [number, number][] = [];
    for (let k = 0; k < e.length; k += 4) {
      const a0 = e[k + axis]!;
      const a1 = e[k + 2 + axis]!;
      if (a0 <= at ? a1 > at : a1 <= at) {
        const b0 = e[k + other]!;
        hits.push([b0 + ((at - a0) / (a1 - a0)) * (e[k + 2 + other]! - b0), a1 > a0 ? 1 : -1]);
      }
    }
    hits.sort((p, q) => p[0] - q[0]);
    const out: number[] = [];
    let w = 0;
    for (const [pos, d] of hits) {
      const was = w !== 0;
      w += d;
      if (was !== (w !== 0)) out.push(pos);
    }
    return out;
  }

  // Distance from a point to the nearest edge. The search may stop early: at `cap` (the
  // answer is then min(distance, cap)), or as soon as an edge nearer than `enough` is found
  // (the answer is then that edge's distance, an upper bound).
  distance(px: number, py: number, cap = Infinity, enough = -Infinity): number {
    this.grid ??= new EdgeBuckets(this.edges, this.minX - 2, this.minY - 2, this.maxX + 2, this.maxY + 2);
    return this.grid.distance(px, py, cap, enough);
  }

  // Positive inside, negative outside.
  signedDistance(px: number, py: number): number {
    const d = this.distance(px, py);
    return this.inside(px, py) ? d : -d;
  }
}

function segDist2(px: number, py: number, x0: number, y0: number, x1: number, y1: number): number {
  const dx = x1 - x0;
  const dy = y1 - y0;
  const len2 = dx * dx + dy * dy;
  let t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
  if (t < 0) t = 0;
  else if (t > 1) t = 1;
  const qx = x0 + t * dx - px;
  const qy = y0 + t * dy - py;
  return qx * qx + qy * qy;
}

const BUCKET = 3;

// Edges filed by the 3-unit cells their boxes touch; a query widens ring by ring until
// no nearer edge can lie further out.
class EdgeBuckets {
  private readonly start: Int32Array;
  private readonly list: Int32Array;
  private readonly nx: number;
  private readonly ny: number;

  constructor(
    private readonly edges: Float64Array,
    private readonly x0: number,
    private readonly y0: number,
    x1: number,
    y1: number,
  ) {
    this.nx = Math.max(1, Math.ceil((x1 - x0) / BUCKET));
    this.ny = Math.max(1, Math.ceil((y1 - y0) / BUCKET));
    const cells = this.nx * this.ny;
    const count = new Int32Array(cells + 1);
    const each = (fn: (cell: number, k: number) => void) => {
      for (let k = 0; k < edges.length; k += 4) {
        const ax = this.cx(Math.min(edges[k]!, edges[k + 2]!));
        const bx = this.cx(Math.max(edges[k]!, edges[k + 2]!));
        const ay = this.cy(Math.min(edges[k + 1]!, edges[k + 3]!));
        const by = this.cy(Math.max(edges[k + 1]!, edges[k + 3]!));
        for (let j = ay; j <= by; j++) for (let i = ax; i <= bx; i++) fn(j * this.nx + i, k);
      }
    };
    each((c) => count[c + 1]!++);
    for (let c = 0; c < cells; c++) count[c + 1]! += count[c]!;
    this.start = count.slice();
    this.list = new Int32Array(count[cells]!);
    const fill = count.slice(0, cells);
    each((c, k) => (this.list[fill[c]!++] = k));
  }

  private cx(x: number) {
    return Math.min(this.nx - 1, Math.max(0, Math.floor((x - this.x0) / BUCKET)));
  }
  private cy(y: number) {
    return Math.min(this.ny - 1, Math.max(0, Math.floor((y - this.y0) / BUCKET)));
  }

  distance(px: number, py: number, cap: number, enough: number): number {
    const e = this.edges;
    const ci = this.cx(px);
    const cj = this.cy(py);
    // A point outside the grid is at least this far from every cell.
    const ox = Math.max(0, this.x0 - px, px - (this.x0 + this.nx * BUCKET));
    const oy = Math.max(0, this.y0 - py, py - (this.y0 + this.ny * BUCKET));
    const outside2 = ox * ox + oy * oy;
    const enough2 = enough > 0 ? enough * enough : -1;
    let best = Infinity;
    const maxRing = Math.max(this.nx, this.ny);
    for (let r = 0; r <= maxRing; r++) {
      for (let j = cj - r; j <= cj + r; j++) {
        if (j < 0 || j >= this.ny) continue;
        const full = j === cj - r || j === cj + r;
        const step = full ? 1 : 2 * r;
        for (let i = ci - r; i <= ci + r; i += step) {
          if (i >= 0 && i < this.nx) {
            const c = j * this.nx + i;
            for (let q = this.start[c]!, end = this.start[c + 1]!; q < end; q++) {
              const k = this.list[q]!;
              const d = segDist2(px, py, e[k]!, e[k + 1]!, e[k + 2]!, e[k + 3]!);
              if (d < best) best = d;
            }
          }
          if (step === 0) break;
        }
      }
      if (best <= enough2) return Math.sqrt(best);
      const reach = r * BUCKET;
      if (best <= reach * reach + outside2) break;
      if (reach >= cap) return Math.min(Math.sqrt(best), cap);
    }
    return Math.sqrt(best);
  }
}

// Distances from every node x0 + i * step, y0 + j * step to the region's nearest edge. Each
// node starts from the edges that pass close by; the nearest edge then travels from node to
// neighbouring node in two sweeps each way, measured exactly at every node it reaches.
export function distanceField(region: Region, x0: number, y0: number, step: number, nx: number, ny: number): Float64Array {
  const e = region.edges;
  const n = nx * ny;
  const dist = new Float64Array(n).fill(Infinity);
  const near = new Int32Array(n).fill(-1);
  const reach = 1.5 * step;
  for (let k = 0; k < e.length; k += 4) {
    const i0 = Math.max(0, Math.floor((Math.min(e[k]!, e[k + 2]!) - reach - x0) / step));
    const i1 = Math.min(nx - 1, Math.ceil((Math.max(e[k]!, e[k + 2]!) + reach - x0) / step));
    const j0 = Math.max(0, Math.floor((Math.min(e[k + 1]!, e[k + 3]!) - reach - y0) / step));
    const j1 = Math.min(ny - 1, Math.ceil((Math.max(e[k + 1]!, e[k + 3]!) + reach - y0) / step));
    for (let j = j0; j <= j1; j++) {
      for (let i = i0; i <= i1; i++) {
        const d = segDist2(x0 + i * step, y0 + j * step, e[k]!, e[k + 1]!, e[k + 2]!, e[k + 3]!);
        const q = j * nx + i;
        if (d < dist[q]!) {
          dist[q] = d;
          near[q] = k;
        }
      }
    }
  }
  const offer = (q: number, from: number, px: number, py: number) => {
    const k = near[from]!;
    if (k < 0 || k === near[q]) return;
    const d = segDist2(px, py, e[k]!, e[k + 1]!, e[k + 2]!, e[k + 3]!);
    if (d < dist[q]!) {
      dist[q] = d;
      near[q] = k;
    }
  };
  {
    for (let j = 0; j < ny; j++) {
      const py = y0 + j * step;
      for (let i = 0; i < nx; i++) {
        const q = j * nx + i;
        const px = x0 + i * step;
        if (i > 0) offer(q, q - 1, px, py);
        if (j > 0) {
          offer(q, q - nx, px, py);
          if (i > 0) offer(q, q - nx - 1, px, py);
          if (i + 1 < nx) offer(q, q - nx + 1, px, py);
        }
      }
      for (let i = nx - 2; i >= 0; i--) offer(j * nx + i, j * nx + i + 1, x0 + i * step, py);
    }
    for (let j = ny - 1; j >= 0; j--) {
      const py = y0 + j * step;
      for (let i = nx - 1; i >= 0; i--) {
        const q = j * nx + i;
        const px = x0 + i * step;
        if (i + 1 < nx) offer(q, q + 1, px, py);
        if (j + 1 < ny) {
          offer(q, q + nx, px, py);
          if (i + 1 < nx) offer(q, q + nx + 1, px, py);
          if (i > 0) offer(q, q + nx - 1, px, py);
        }
      }
      for (let i = 1; i < nx; i++) offer(j * nx + i, j * nx + i - 1, x0 + i * step, py);
    }
  }
  for (let q = 0; q < n; q++) dist[q] = Math.sqrt(dist[q]!);
  return dist;
}

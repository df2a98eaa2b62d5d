// Silhouette path data: reading, resolving to absolute segments, the normalised text that
// is drawn, and flattening to polygons.

export type Segment =
  | { k: "M"; x: number; y: number }
  | { k: "L"; x: number; y: number }
  | { k: "C"; x1: number; y1: number; x2: number; y2: number; x: number; y: number }
  | { k: "Q"; x1: number; y1: number; x: number; y: number }
  | { k: "A"; rx: number; ry: number; rot: number; large: number; sweep: number; x: number; y: number }
  | { k: "Z" };

export interface ParsedPath {
  segments: Segment[];
  subpaths: number;
  problems: string[];
}

export const PATH_LIMITS = { chars: 6000, segments: 400, subpaths: 16, min: -20, max: 120 };

const ARITY: Record<string, number> = { M: 2, L: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, T: 2, A: 7, Z: 0 };
const NUMBER = /[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/y;

type Token = { cmd: string } | { num: number; text: string };

function tokenize(d: string): Token[] | string {
  const out: Token[] = [];
  let i = 0;
  while (i < d.length) {
    const c = d[i]!;
    if (c === " " || c === "," || c === "\t" || c === "\n" || c === "\r" || c === "\f") {
      i++;
      continue;
    }
    if (/[MLHVCSQTAZ]/i.test(c)) {
      out.push({ cmd: c });
      i++;
      continue;
    }
    if (/[0-9+\-.]/.test(c)) {
      NUMBER.lastIndex = i;
      const m = NUMBER.exec(d);
      if (!m) return `Path has an unreadable number at ${i}`;
      const v = Number(m[0]);
      if (!Number.isFinite(v)) return `Path has a number that is not finite at ${i}`;
      out.push({ num: v, text: m[0] });
      i += m[0].length;
      continue;
    }
    return `Path has a character outside the path grammar at ${i}`;
  }
  return out;
}

// Reads path data into absolute segments (H and V as lines, S and T with their reflected
// control points). Grammar faults stop the reading; limits are all reported.
export function parsePath(d: string): ParsedPath {
  const problems: string[] = [];
  const segments: Segment[] = [];
  if (d.length > PATH_LIMITS.chars) problems.push(`Path is longer than ${PATH_LIMITS.chars} characters`);
  const tokens = tokenize(d);
  if (typeof tokens === "string") return { segments, subpaths: 0, problems: [...problems, tokens] };
  const first = tokens[0];
  if (!first || !("cmd" in first) || first.cmd.toUpperCase() !== "M") {
    return { segments, subpaths: 0, problems: [...problems, "Path must start with M"] };
  }
  let cx = 0;
  let cy = 0;
  let sx = 0;
  let sy = 0;
  let open = false;
  let subpaths = 0;
  let lastC: [number, number] | null = null;
  let lastQ: [number, number] | null = null;
  let badCoord = false;
  let badRadius = false;
  let badFlag = false;
  const coord = (...v: number[]) => {
    for (const n of v) if (n < PATH_LIMITS.min || n > PATH_LIMITS.max) badCoord = true;
  };
  const startSubpath = (x: number, y: number) => {
    subpaths++;
    open = true;
    sx = x;
    sy = y;
    segments.push({ k: "M", x, y });
    coord(x, y);
  };
  let i = 0;
  while (i < tokens.length) {
    const tok = tokens[i++]!;
    if (!("cmd" in tok)) return { segments, subpaths, problems: [...problems, "Path has numbers without a command"] };
    const rel = tok.cmd === tok.cmd.toLowerCase();
    const cmd = tok.cmd.toUpperCase();
    const n = ARITY[cmd]!;
    if (cmd === "Z") {
      const next = tokens[i];
      if (next && "num" in next) return { segments, subpaths, problems: [...problems, "Path has numbers after Z"] };
      if (!open) return { segments, subpaths, problems: [...problems, "Path closes with Z where no subpath is open"] };
      segments.push({ k: "Z" });
      open = false;
      cx = sx;
      cy = sy;
      lastC = lastQ = null;
      continue;
    }
    let groups = 0;
    for (;;) {
      const args: number[] = [];
      const texts: string[] = [];
      for (let a = 0; a < n; a++) {
        const t = tokens[i];
        if (!t || !("num" in t)) break;
        args.push(t.num);
        texts.push(t.text);
        i++;
      }
      if (args.length === 0 && groups > 0) break;
      if (args.length < n) return { segments, subpaths, problems: [...problems, `Path is missing a number after ${tok.cmd}`] };
      groups++;
      const ox = rel ? cx : 0;
      const oy = rel ? cy : 0;
      if (cmd !== "M" && !open) startSubpath(cx, cy);
      let kind = cmd;
      if (cmd === "M" && groups > 1) kind = "L";
      switch (kind) {
        case "M":
          startSubpath(ox + args[0]!, oy + args[1]!);
          cx = sx;
          cy = sy;
          lastC = lastQ = null;
          break;
        case "L":
        case "H":
        case "V":
        case "T": {
          const x = kind === "V" ? cx : ox + args[0]!;
          const y = kind === "H" ? cy : kind === "V" ? oy + args[0]! : oy + args[1]!;
          if (kind === "T") {
            const c: [number, number] = lastQ ? [2 * cx - lastQ[0], 2 * cy - lastQ[1]] : [cx, cy];
            segments.push({ k: "Q", x1: c[0], y1: c[1], x, y });
            coord(c[0], c[1]);
            lastQ = c;
          } else {
            segments.push({ k: "L", x, y });
            lastQ = null;
          }
          coord(x, y);
          cx = x;
          cy = y;
          lastC = null;
          break;
        }
        case "C":
        case "S": {
          let x1: number;
          let y1: number;
          let rest: number[];
          if (kind === "C") {
            x1 = ox + args[0]!;
            y1 = oy + args[1]!;
            rest = args.slice(2);
          } else {
            [x1, y1] = lastC ? [2 * cx - lastC[0], 2 * cy - lastC[1]] : [cx, cy];
            rest = args;
          }
          const x2 = ox + rest[0]!;
          const y2 = oy + rest[1]!;
          const x = ox + rest[2]!;
          const y = oy + rest[3]!;
          segments.push({ k: "C", x1, y1, x2, y2, x, y });
          coord(x1, y1, x2, y2, x, y);
          lastC = [x2, y2];
          lastQ = null;
          cx = x;
          cy = y;
          break;
        }
        case "Q": {
          const x1 = ox + args[0]!;
          const y1 = oy + args[1]!;
          const x = ox + args[2]!;
          const y = oy + args[3]!;
          segments.push({ k: "Q", x1, y1, x, y });
          coord(x1, y1, x, y);
          lastQ = [x1, y1];
          lastC = null;
          cx = x;
          cy = y;
          break;
        }
        case "A": {
          const [rx, ry, rot, , , ex, ey] = args as [number, number, number, number, number, number, number];
          if (rx < 0 || ry < 0) badRadius = true;
          if (!(texts[3] === "0" || texts[3] === "1") || !(texts[4] === "0" || texts[4] === "1")) badFlag = true;
          const x = ox + ex;
          const y = oy + ey;
          segments.push({ k: "A", rx, ry, rot, large: args[3]! ? 1 : 0, sweep: args[4]! ? 1 : 0, x, y });
          coord(x, y);
          lastC = lastQ = null;
          cx = x;
          cy = y;
          break;
        }
      }
      if (n === 0) break;
    }
  }
  const drawn = segments.filter((s) => s.k !== "M").length;
  if (drawn > PATH_LIMITS.segments) problems.push(`Path has more than ${PATH_LIMITS.segments} segments`);
  if (subpaths > PATH_LIMITS.subpaths) problems.push(`Path has more than ${PATH_LIMITS.subpaths} subpaths`);
  if (badFlag) problems.push("Arc flags must be a separate 0 or 1");
  if (badRadius) problems.push("Arc radii must not be negative");
  if (badCoord) problems.push(`Path coordinates must lie within ${PATH_LIMITS.min}..${PATH_LIMITS.max}`);
  return { segments, subpaths, problems };
}

export function fmt(v: number): string {
  const r = Math.round(v * 100) / 100;
  return Object.is(r, -0) || r === 0 ? "0" : String(r);
}

export function normalizePath(segments: readonly Segment[]): string {
  const out: string[] = [];
  for (const s of segments) {
    switch (s.k) {
      case "M":
      case "L":
        out.push(`${s.k}${fmt(s.x)} ${fmt(s.y)}`);
        break;
      case "C":
        out.push(`C${[s.x1, s.y1, s.x2, s.y2, s.x, s.y].map(fmt).join(" ")}`);
        break;
      case "Q":
        out.push(`Q${[s.x1, s.y1, s.x, s.y].map(fmt).join(" ")}`);
        break;
      case "A":
        out.push(`A${[s.rx, s.ry, s.rot].map(fmt).join(" ")} ${s.large} ${s.sweep} ${fmt(s.x)} ${fmt(s.y)}`);
        break;
      case "Z":
        out.push("Z");
    }
  }
  return out.join(" ");
}

// A polygon as flat x, y pairs.
export type Polygon = number[];

function arcPoints(x0: number, y0: number, s: Extract<Segment, { k: "A" }>, out: Polygon) {
  let rx = Math.abs(s.rx);
  let ry = Math.abs(s.ry);
  if ((x0 === s.x && y0 === s.y) || rx === 0 || ry === 0) {
    out.push(s.x, s.y);
    return;
  }
  const phi = (s.rot * Math.PI) / 180;
  const cp = Math.cos(phi);
  const sp = Math.sin(phi);
  const dx = (x0 - s.x) / 2;
  const dy = (y0 - s.y) / 2;
  const x1 = cp * dx + sp * dy;
  const y1 = -sp * dx + cp * dy;
  const lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= Math.sqrt(lambda);
    ry *= Math.sqrt(lambda);
  }
  const num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  let k = Math.sqrt(Math.max(0, num / den));
  if (s.large === s.sweep) k = -k;
  const cxp = (k * rx * y1) / ry;
  const cyp = (-k * ry * x1) / rx;
  const ccx = cp * cxp - sp * cyp + (x0 + s.x) / 2;
  const ccy = sp * cxp + cp * cyp + (y0 + s.y) / 2;
  const angle = (ux: number, uy: number, vx: number, vy: number) => {
    const a = Math.atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    return a;
  };
  const t1 = angle(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
  let dt = angle((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
  if (!s.sweep && dt > 0) dt -= 2 * Math.PI;
  else if (s.sweep && dt < 0) dt += 2 * Math.PI;
  const steps = Math.max(4, Math.ceil((Math.abs(dt) / (Math.PI / 2)) * 6));
  for (let i = 1; i <= steps; i++) {
    const a = t1 + (dt * i) / steps;
    const ex = rx * Math.cos(a);
    const ey = ry * Math.sin(a);
    out.push(cp * ex - sp * ey + ccx, sp * ex + cp * ey + ccy);
  }
}

// One polygon per subpath; polygons of fewer than three points are dropped.
export function flattenPath(segments: readonly Segment[]): Polygon[] {
  const polys: Polygon[] = [];
  let cur: Polygon = [];
  let x = 0;
  let y = 0;
  let sx = 0;
  let sy = 0;
  const finish = () => {
    const n = cur.length;
    if (n >= 4 && cur[0] === cur[n - 2] && cur[1] === cur[n - 1]) cur.length = n - 2;
    if (cur.length >= 6) polys.push(cur);
    cur = [];
  };
  for (const s of segments) {
    switch (s.k) {
      case "M":
        finish();
        cur.push(s.x, s.y);
        sx = s.x;
        sy = s.y;
        break;
      case "L":
        cur.push(s.x, s.y);
        break;
      case "C":
        for (let i = 1; i <= 12; i++) {
          const t = i / 12;
          const u = 1 - t;
          cur.push(
            u * u * u * x + 3 * u * u * t * s.x1 + 3 * u * t * t * s.x2 + t * t * t * s.x,
            u * u * u * y + 3 * u * u * t * s.y1 + 3 * u * t * t * s.y2 + t * t * t * s.y,
          );
        }
        break;
      case "Q":
        for (let i = 1; i <= 8; i++) {
          const t = i / 8;
          const u = 1 - t;
          cur.push(u * u * x + 2 * u * t * s.x1 + t * t * s.x, u * u * y + 2 * u * t * s.y1 + t * t * s.y);
        }
        break;
      case "A":
        arcPoints(x, y, s, cur);
        break;
      case "Z":
        finish();
        x = sx;
        y = sy;
        continue;
    }
    x = s.x;
    y = s.y;
  }
  finish();
  return polys;
}

// The room as the characters see it: desks and their seats, the desk box they walk around,
// and the use places of the furniture. No drawing here; the scene reads this state.
import { roomSpots, type Activity, type DecorItem } from "../../office/decor/catalogue";

export type Random = () => number;

export interface Point {
  x: number;
  z: number;
}

export interface Seat {
  x: number;
  z: number;
  facing: number;
  aisleZ: number;
  deskZ: number;
}

export interface DeskBox {
  minX: number;
  maxX: number;
  minZ: number;
  maxZ: number;
}

export interface Spot {
  key: string;
  itemId: string;
  x: number;
  z: number;
  facing: number;
  activity: Activity;
  hip: number;
  owner: string | null;
}

export function deskSeats(n: number): Seat[] {
  if (n <= 0) return [];
  const c = Math.min(5, Math.max(2, Math.ceil(Math.sqrt(n))));
  const seats: Seat[] = [];
  for (let i = 0; i < n; i++) {
    const r = Math.floor(i / c);
    const b = Math.min(c, n - r * c);
    const v = i % c;
    const x = -2 + (v - (b - 1) / 2) * 2.4;
    const z = -3.6 + 2.9 * r;
    seats.push({ x, z, facing: 0, aisleZ: z - 0.98, deskZ: z + 0.95 });
  }
  return seats;
}

export function deskBox(seats: readonly Seat[]): DeskBox | null {
  if (seats.length === 0) return null;
  return {
    minX: Math.min(...seats.map((s) => s.x)) - 0.95,
    maxX: Math.max(...seats.map((s) => s.x)) + 0.95,
    minZ: -4.15,
    maxZ: Math.max(...seats.map((s) => s.deskZ)) + 0.5,
  };
}

const grow = (b: DeskBox, m: number): DeskBox => ({ minX: b.minX - m, maxX: b.maxX + m, minZ: b.minZ - m, maxZ: b.maxZ + m });
const inside = (b: DeskBox, p: Point) => p.x > b.minX && p.x < b.maxX && p.z > b.minZ && p.z < b.maxZ;

// Whether the segment a-b passes through the open rectangle (slab clipping).
export function segmentCrosses(b: DeskBox, a: Point, c: Point): boolean {
  let t0 = 0;
  let t1 = 1;
  const dx = c.x - a.x;
  const dz = c.z - a.z;
  const clip = (p: number, q: number) => {
    if (p === 0) return q > 0;
    const t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
    return true;
  };
  if (!clip(-dx, a.x - b.minX) || !clip(dx, b.maxX - a.x) || !clip(-dz, a.z - b.minZ) || !clip(dz, b.maxZ - a.z)) return false;
  if (t1 - t0 <= 1e-9) return false;
  const m = { x: a.x + dx * ((t0 + t1) / 2), z: a.z + dz * ((t0 + t1) / 2) };
  return inside(b, m);
}

export class OfficeWorld {
  seats: Seat[] = [];
  box: DeskBox | null = null;
  spots: Spot[] = [];
  items: DecorItem[] = [];

  constructor(private random: Random = Math.random) {}

  setDeskCount(n: number): Seat[] {
    this.seats = deskSeats(n);
    this.box = deskBox(this.seats);
    return this.seats;
  }

  // Rebuilds the spots from the pieces, keeping each owner by key.
  setItems(items: readonly DecorItem[]) {
    this.items = [...items];
    const owners = new Map(this.spots.map((s) => [s.key, s.owner]));
    this.spots = roomSpots(items).map((s) => ({
      key: s.key,
      itemId: s.itemId,
      x: s.x,
      z: s.z,
      facing: s.facing,
      activity: s.activity,
      hip: s.hip,
      owner: owners.get(s.key) ?? null,
    }));
  }

  claim(agentId: string, avoid?: string | null): Spot | null {
    const free = this.spots.filter((s) => s.owner === null && s.key !== avoid);
    if (free.length === 0) return null;
    const s = free[Math.min(free.length - 1, Math.floor(this.random() * free.length))]!;
    s.owner = agentId;
    return s;
  }

  release(agentId: string) {
    for (const s of this.spots) if (s.owner === agentId) s.owner = null;
  }

  spotByKey(key: string): Spot | undefined {
    return this.spots.find((s) => s.key === key);
  }

  wanderPoint(): Point {
    const b = this.box ? grow(this.box, 0.6) : null;
    for (let i = 0; i < 20; i++) {
      const p = { x: (this.random() * 2 - 1) * 7.8, z: (this.random() * 2 - 1) * 5.8 };
      if (!b || !inside(b, p)) return p;
    }
    return { x: 7, z: 5 };
  }

  // The walking route from `from` to `to`, around the desk box.
  plan(from: Point, to: Point, fromAisle?: number | null, toAisle?: number | null): Point[] {
    const box = this.box;
    if (!box) return [{ x: to.x, z: to.z }];
    const route: Point[] = [];
    let cur: Point = { x: from.x, z: from.z };
    const add = (p: Point) => {
      const last = route.length ? route[route.length - 1]! : from;
      if (Math.hypot(p.x - last.x, p.z - last.z) < 0.05) return;
      route.push({ x: p.x, z: p.z });
    };
    const sideExit = (p: Point) =>
      Math.abs(p.x - box.minX) < Math.abs(p.x - box.maxX) ? box.minX - 0.45 : box.maxX + 0.45;
    const fromIn = inside(box, from);
    const toIn = inside(box, to);
    const hasFrom = fromAisle !== undefined && fromAisle !== null;
    const hasTo = toAisle !== undefined && toAisle !== null;
    if (fromIn && toIn && hasFrom && hasTo && Math.abs(fromAisle - toAisle) <= 0.01) {
      add({ x: from.x, z: fromAisle });
      add({ x: to.x, z: fromAisle });
      add(to);
      return route;
    }
    if (fromIn && hasFrom) {
      add({ x: from.x, z: fromAisle });
      const exit = { x: sideExit(to), z: fromAisle };
      add(exit);
      cur = exit;
    }
    if (toIn && hasTo) {
      const exit = { x: sideExit(cur), z: toAisle };
      for (const p of this.detour(cur, exit)) add(p);
      add(exit);
      add({ x: to.x, z: toAisle });
      add(to);
      return route;
    }
    for (const p of this.detour(cur, to)) add(p);
    add(to);
    return route;
  }

  private detour(from: Point, goal: Point): Point[] {
    const box = this.box!;
    const hard = grow(box, 0.3);
    const g = grow(box, 0.55);
    const corners: Point[] = [
      { x: g.minX, z: g.minZ },
      { x: g.maxX, z: g.minZ },
      { x: g.maxX, z: g.maxZ },
      { x: g.minX, z: g.maxZ },
    ];
    const taken = new Set<number>();
    const out: Point[] = [];
    let cur = from;
    for (let step = 0; step < 2 && segmentCrosses(hard, cur, goal); step++) {
      let best = -1;
      let bestCost = Infinity;
      corners.forEach((c, i) => {
        if (taken.has(i) || segmentCrosses(hard, cur, c)) return;
        const cost = Math.hypot(c.x - cur.x, c.z - cur.z) + Math.hypot(goal.x - c.x, goal.z - c.z);
        if (cost < bestCost) {
          bestCost = cost;
          best = i;
        }
      });
      if (best < 0) break;
      taken.add(best);
      cur = corners[best]!;
      out.push(cur);
    }
    return out;
  }
}

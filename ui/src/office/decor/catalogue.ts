// The furniture kinds, floors, walls and lightings of the office, and the default decor.

export type Activity = "sit" | "look" | "drink" | "play" | "swing";
export type GroupId = "lounge" | "play" | "pantry" | "work" | "decor";

export interface KindSpot {
  x: number;
  z: number;
  facing: number;
  activity: Activity;
  hip: number;
}

export interface FurnitureKind {
  id: string;
  group: GroupId;
  w: number;
  d: number;
  spots: KindSpot[];
  wall: boolean;
}

export interface DecorItem {
  id: string;
  kind: string;
  x: number;
  z: number;
  rot: number;
}

export interface OfficeDecor {
  floor: string;
  wall: string;
  light: string;
  items: DecorItem[];
}

export const MAX_ITEMS = 80;
const PI = Math.PI;

const spot = (x: number, z: number, facing: number, activity: Activity, hip = 0.52): KindSpot => ({
  x,
  z,
  facing,
  activity,
  hip,
});

const kind = (id: string, group: GroupId, w: number, d: number, spots: KindSpot[] = [], wall = false): FurnitureKind => ({
  id,
  group,
  w,
  d,
  spots,
  wall,
});

const meetingSpots = [0, 1, 2, 3].map((k) => {
  const a = PI / 4 + (k * PI) / 2;
  return spot(1.3 * Math.sin(a), 1.3 * Math.cos(a), a + PI, "sit", 0.52);
});

export const KINDS: readonly FurnitureKind[] = [
  kind("plant", "decor", 0.8, 0.8),
  kind("plantTall", "decor", 1, 1),
  kind("sofa", "lounge", 2.6, 1.1, [spot(-0.6, 0.15, 0, "sit", 0.58), spot(0.6, 0.15, 0, "sit", 0.58)]),
  kind("armchair", "lounge", 1.2, 1.1, [spot(0, 0.15, 0, "sit", 0.58)]),
  kind("beanbag", "lounge", 1.2, 1.2, [spot(0, 0.12, 0, "sit", 0.36)]),
  kind("coffeeTable", "lounge", 1.4, 0.8),
  kind("rug", "lounge", 4.2, 3),
  kind("rugRound", "lounge", 3.2, 3.2),
  kind("bookshelf", "work", 2, 0.6, [spot(0, 1.1, PI, "look")]),
  kind("vending", "pantry", 1.3, 0.9, [spot(0, 1.2, PI, "drink")]),
  kind("waterCooler", "pantry", 0.6, 0.6, [spot(0, 0.9, PI, "drink")]),
  kind("coffeeBar", "pantry", 2.2, 0.75, [spot(-0.4, 0.95, PI, "drink")]),
  kind("floorLamp", "decor", 0.6, 0.6),
  kind("arcade", "play", 0.9, 0.8, [spot(0, 0.95, PI, "play")]),
  kind("foosball", "play", 1.5, 1.1, [spot(0, 0.95, PI, "play"), spot(0, -0.95, 0, "play")]),
  kind("pingpong", "play", 2.8, 1.6, [spot(-1.8, 0, PI / 2, "swing"), spot(1.8, 0, -PI / 2, "swing")]),
  kind("meetingTable", "work", 3, 3, meetingSpots),
  kind("whiteboard", "work", 3, 0.4, [spot(0, 1.4, PI, "look")], true),
  kind("tv", "play", 2.4, 0.4, [spot(0, 2.6, PI, "look")], true),
  kind("painting", "decor", 1.4, 0.3, [spot(0, 1.3, PI, "look")], true),
];

export const GROUPS: readonly { id: GroupId; kinds: string[] }[] = [
  { id: "lounge", kinds: ["sofa", "armchair", "beanbag", "coffeeTable", "rug", "rugRound"] },
  { id: "play", kinds: ["arcade", "foosball", "pingpong", "tv"] },
  { id: "pantry", kinds: ["waterCooler", "vending", "coffeeBar"] },
  { id: "work", kinds: ["meetingTable", "whiteboard", "bookshelf"] },
  { id: "decor", kinds: ["plant", "plantTall", "floorLamp", "painting"] },
];

export function kindOf(id: string): FurnitureKind | undefined {
  return KINDS.find((k) => k.id === id);
}

export const FLOORS = ["oak", "walnut", "birch", "herringbone", "concrete", "terrazzo", "checker", "carpet", "tile"] as const;

export interface WallDef {
  id: string;
  color: string;
  texture?: "brick" | "panel" | "stripe";
}

export const WALLS: readonly WallDef[] = [
  { id: "cream", color: "#efe4d3" },
  { id: "sage", color: "#b9c8b0" },
  { id: "dusk", color: "#9fb0c7" },
  { id: "blush", color: "#e8c6c0" },
  { id: "charcoal", color: "#45454b" },
  { id: "brick", color: "#a4553f", texture: "brick" },
  { id: "panel", color: "#7a5638", texture: "panel" },
  { id: "stripe", color: "#efe4d3", texture: "stripe" },
];

export interface LightDef {
  id: string;
  sky: string;
  ground: string;
  hemi: number;
  sun: string;
  sunI: number;
  sunY: number;
  fill: string;
  fillI: number;
  window: number;
  lamps: boolean;
  screen: number;
  swatch: string;
}

export const LIGHTS: readonly LightDef[] = [
  { id: "day", sky: "#ffffff", ground: "#b8ab9c", hemi: 1.05, sun: "#fff3e0", sunI: 1.55, sunY: 16, fill: "#cfe2ff", fillI: 0.25, window: 0.85, lamps: false, screen: 0.35, swatch: "linear-gradient(160deg, #bfe3ff, #fff7e0)" },
  { id: "sunset", sky: "#ffc9a8", ground: "#6b4a6e", hemi: 0.85, sun: "#ff9a4a", sunI: 1.4, sunY: 7, fill: "#c8b4ff", fillI: 0.25, window: 1, lamps: false, screen: 0.5, swatch: "linear-gradient(160deg, #6b4a8e, #ff9a5a)" },
  { id: "night", sky: "#5a6780", ground: "#0c0d12", hemi: 0.5, sun: "#bcd4ff", sunI: 0.5, sunY: 14, fill: "#3a5cff", fillI: 0.2, window: 0.9, lamps: true, screen: 1.1, swatch: "linear-gradient(160deg, #0d1430, #34406a)" },
  { id: "cozy", sky: "#ffc890", ground: "#3a2618", hemi: 0.6, sun: "#ffb347", sunI: 0.75, sunY: 10, fill: "#ff8c3a", fillI: 0.15, window: 0.6, lamps: true, screen: 0.8, swatch: "linear-gradient(160deg, #3a2a5a, #ffb36a)" },
  { id: "neon", sky: "#a070ff", ground: "#2a0f3a", hemi: 0.6, sun: "#ff5fc8", sunI: 0.8, sunY: 12, fill: "#3ff0ff", fillI: 0.6, window: 1, lamps: true, screen: 1.2, swatch: "linear-gradient(160deg, #2a0f5a, #ff4fd0 60%, #3ff0ff)" },
];

export function lightOf(id: string): LightDef {
  return LIGHTS.find((l) => l.id === id) ?? LIGHTS[1]!;
}

export function wallOf(id: string): WallDef {
  return WALLS.find((w) => w.id === id) ?? WALLS[0]!;
}

const item = (id: string, kind: string, x: number, z: number, rot: number): DecorItem => ({ id, kind, x, z, rot });

export const DEFAULT_DECOR: OfficeDecor = {
  floor: "oak",
  wall: "cream",
  light: "sunset",
  items: [
    item("d-rug", "rug", 5.6, 4.4, 0),
    item("d-sofa", "sofa", 5.6, 5.6, PI),
    item("d-table", "coffeeTable", 5.6, 3.9, 0),
    item("d-arm", "armchair", 8, 4.2, -PI / 2),
    item("d-lamp", "floorLamp", 8.2, 6.2, 0),
    item("d-arcade", "arcade", 8.2, -1.8, -PI / 2),
    item("d-foos", "foosball", 5.8, -1.4, 0),
    item("d-bean", "beanbag", 7.6, 1.4, -PI / 2),
    item("d-cooler", "waterCooler", -8.4, 0.8, PI / 2),
    item("d-vending", "vending", -6.6, -6.4, 0),
    item("d-shelf", "bookshelf", -8.5, 4.6, PI / 2),
    item("d-board", "whiteboard", 5.6, -6.8, 0),
    item("d-paint", "painting", -8.8, -3.6, PI / 2),
    item("d-plant1", "plantTall", -8.1, -6.2, 0),
    item("d-plant2", "plant", 8.3, -6.2, 0),
    item("d-plant3", "plant", 3.4, 6.4, 0),
  ],
};

// Keeps a piece inside the room: floor pieces within the floor, wall pieces on the nearer wall.
export function clampPlace(kindId: string, x: number, z: number, rot: number): { x: number; z: number; rot: number } {
  const k = kindOf(kindId);
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
  if (!k?.wall) return { x: clamp(x, -8.4, 8.4), z: clamp(z, -6.4, 6.4), rot };
  if (Math.abs(x + 9) < Math.abs(z + 7)) return { x: -8.8, z: clamp(z, -5.4, 5.4), rot: PI / 2 };
  return { x: clamp(x, -7.4, 7.4), z: -6.8, rot: 0 };
}

// Where a new piece goes: the first ring point around (4.5, 1.5) clear of every piece.
export function freeSpot(items: readonly DecorItem[]): { x: number; z: number } {
  const cx = 4.5;
  const cz = 1.5;
  const clear = (x: number, z: number) => items.every((i) => Math.hypot(i.x - x, i.z - z) > 1.4);
  if (clear(cx, cz)) return { x: cx, z: cz };
  for (let n = 1; n <= 5; n++) {
    for (let k = 0; k < 8; k++) {
      const a = (k * PI) / 4;
      const x = cx + 1.1 * n * Math.cos(a);
      const z = cz + 1.1 * n * Math.sin(a);
      if (clear(x, z)) return { x, z };
    }
  }
  return { x: cx, z: cz };
}

// Makes an id unique among `used` by appending "-2", "-3" and so on.
export function uniqueId(id: string, used: ReadonlySet<string>): string {
  if (!used.has(id)) return id;
  for (let n = 2; ; n++) {
    const next = `${id}-${n}`;
    if (!used.has(next)) return next;
  }
}

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// Cleans a stored decor: unknown kinds and surplus items dropped, ids unique, places clamped,
// unknown floor, wall and lighting ids replaced by the defaults.
export function sanitizeDecor(raw: unknown): OfficeDecor {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return structuredClone(DEFAULT_DECOR);
  const r = raw as Record<string, unknown>;
  let items: DecorItem[];
  if (Array.isArray(r.items)) {
    items = [];
    const used = new Set<string>();
    for (const entry of r.items) {
      if (items.length >= MAX_ITEMS) break;
      if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
      const e = entry as Record<string, unknown>;
      if (typeof e.kind !== "string" || !kindOf(e.kind)) continue;
      const x = finite(e.x);
      const z = finite(e.z);
      const rot = finite(e.rot);
      let id = typeof e.id === "string" && e.id !== "" && !used.has(e.id) ? e.id : `i-${items.length}-${Math.round(x * 10)}`;
      // a made id may still equal one kept earlier
      id = uniqueId(id, used);
      used.add(id);
      items.push({ id, kind: e.kind, ...clampPlace(e.kind, x, z, rot) });
    }
  } else {
    items = structuredClone(DEFAULT_DECOR.items);
  }
  const known = (v: unknown, list: readonly string[], fallback: string) =>
    typeof v === "string" && list.includes(v) ? v : fallback;
  return {
    floor: known(r.floor, FLOORS, DEFAULT_DECOR.floor),
    wall: known(r.wall, WALLS.map((w) => w.id), DEFAULT_DECOR.wall),
    light: known(r.light, LIGHTS.map((l) => l.id), DEFAULT_DECOR.light),
    items,
  };
}

export interface RoomSpot {
  key: string;
  itemId: string;
  x: number;
  z: number;
  facing: number;
  activity: Activity;
  hip: number;
}

// The use places of every piece in room coordinates; those outside the room are left out.
export function roomSpots(items: readonly DecorItem[]): RoomSpot[] {
  const out: RoomSpot[] = [];
  for (const it of items) {
    const k = kindOf(it.kind);
    if (!k) continue;
    const c = Math.cos(it.rot);
    const s = Math.sin(it.rot);
    k.spots.forEach((sp, i) => {
      const x = it.x + sp.x * c + sp.z * s;
      const z = it.z - sp.x * s + sp.z * c;
      if (Math.abs(x) > 8.7 || Math.abs(z) > 6.7) return;
      out.push({ key: `${it.id}:${i}`, itemId: it.id, x, z, facing: it.rot + sp.facing, activity: sp.activity, hip: sp.hip });
    });
  }
  return out;
}

import { beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "../src/lib/store";
import { STORAGE_KEYS } from "../src/lib/storage";
import { clampPlace, DEFAULT_DECOR, freeSpot, MAX_ITEMS, sanitizeDecor, type DecorItem } from "../src/office/decor/catalogue";
import { decor, decorStore, reloadDecorForTests, type DecorState } from "../src/office/decor/store";
import { initialAppState, type AppState } from "../src/state/app";
import { characterLook, fnv1a, officeStates, type OfficeState } from "../src/screens/office/characters";
import { OfficeSimulation } from "../src/screens/office/simulation";
import { deskSeats, OfficeWorld, segmentCrosses } from "../src/screens/office/world";
import type { TurnStatus } from "../src/state/turns";

const PI = Math.PI;

// A seeded source, so a run is the same every time.
function lcg(seed = 1) {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

describe("desks", () => {
  it.each([
    [1, [[-2, -3.6]]],
    [5, [[-4.4, -3.6], [-2, -3.6], [0.4, -3.6], [-3.2, -0.7], [-0.8, -0.7]]],
  ])("%d agents", (n, chairs) => {
    const seats = deskSeats(n);
    expect(seats.map((s) => [s.x, s.z].map((v) => Math.round(v * 100) / 100))).toEqual(chairs);
  });

  it("twenty sit in four rows of five; none for zero", () => {
    const seats = deskSeats(20);
    const rows = new Map<number, number>();
    for (const s of seats) rows.set(s.z, (rows.get(s.z) ?? 0) + 1);
    expect([...rows.values()]).toEqual([5, 5, 5, 5]);
    expect(deskSeats(0)).toEqual([]);
  });
});

describe("routes", () => {
  const world = new OfficeWorld(lcg());
  world.setDeskCount(4); // 2 x 2: box x -4.15..1.15, z -4.15..-0.15
  const seats = world.seats;
  const box = world.box!;
  const grown = { minX: box.minX - 0.3, maxX: box.maxX + 0.3, minZ: box.minZ - 0.3, maxZ: box.maxZ + 0.3 };
  const crossesAny = (pts: { x: number; z: number }[], from: { x: number; z: number }) =>
    pts.some((p, i) => segmentCrosses(grown, i === 0 ? from : pts[i - 1]!, p));

  it("between two seats of one aisle walks along it", () => {
    const [a, b] = [seats[0]!, seats[1]!];
    expect(world.plan(a, b, a.aisleZ, b.aisleZ)).toEqual([
      { x: a.x, z: a.aisleZ },
      { x: b.x, z: b.aisleZ },
      { x: b.x, z: b.z },
    ]);
  });

  it("out of a seat goes back to the aisle and out at the side", () => {
    const s = seats[0]!;
    const route = world.plan(s, { x: -7, z: 3 }, s.aisleZ, null);
    expect(route.slice(0, 2)).toEqual([
      { x: s.x, z: s.aisleZ },
      { x: box.minX - 0.45, z: s.aisleZ },
    ]);
    expect(route.at(-1)).toEqual({ x: -7, z: 3 });
    expect(crossesAny(route.slice(2), route[1]!)).toBe(false);
  });

  it("into a seat of the back row comes in along its aisle", () => {
    const s = seats[3]!;
    const from = { x: 6, z: 4 };
    const route = world.plan(from, s, null, s.aisleZ);
    expect(route.slice(-3)).toEqual([
      { x: box.maxX + 0.45, z: s.aisleZ },
      { x: s.x, z: s.aisleZ },
      { x: s.x, z: s.z },
    ]);
    expect(crossesAny(route.slice(0, -2), from)).toBe(false);
  });

  it.each([
    [{ x: -6, z: -2 }, { x: 4, z: -2 }],
    [{ x: -1.5, z: 4 }, { x: -1.5, z: -5.5 }],
    [{ x: -6, z: 2 }, { x: 3, z: -6 }],
  ])("a detour from %j to %j never crosses the grown box", (from, to) => {
    const route = world.plan(from, to);
    expect(route.length).toBeGreaterThan(1);
    expect(route.at(-1)).toEqual(to);
    expect(crossesAny(route, from)).toBe(false);
  });

  it("without desks goes straight", () => {
    const w = new OfficeWorld();
    expect(w.plan({ x: 0, z: 0 }, { x: 3, z: 1 })).toEqual([{ x: 3, z: 1 }]);
  });
});

describe("decor rules", () => {
  it.each([
    ["painting", -8, 3, 0, { x: -8.8, z: 3, rot: PI / 2 }],
    ["painting", 0, -5, 1, { x: 0, z: -6.8, rot: 0 }],
    ["painting", -8.5, 9, 0, { x: -8.8, z: 5.4, rot: PI / 2 }],
    ["tv", 20, -6, 0, { x: 7.4, z: -6.8, rot: 0 }],
    ["sofa", 12, -9, 1, { x: 8.4, z: -6.4, rot: 1 }],
  ])("clamp %s at (%d, %d)", (kind, x, z, rot, want) => {
    expect(clampPlace(kind, x, z, rot)).toEqual(want);
  });

  it("free spots after the default layout", () => {
    const items: DecorItem[] = structuredClone(DEFAULT_DECOR.items);
    const got: number[][] = [];
    for (let i = 0; i < 4; i++) {
      const p = freeSpot(items);
      got.push([p.x, p.z].map((v) => Math.round(v * 100) / 100));
      items.push({ id: `n${i}`, kind: "plant", x: p.x, z: p.z, rot: 0 });
    }
    expect(got).toEqual([[4.5, 1.5], [2.94, 3.06], [2.3, 1.5], [2.94, -0.06]]);
  });

  it.each<[string, unknown, (d: ReturnType<typeof sanitizeDecor>) => void]>([
    ["not an object", "x", (d) => expect(d).toEqual(DEFAULT_DECOR)],
    ["items not a list", { items: 3, floor: "tile" }, (d) => expect([d.items.length, d.floor]).toEqual([16, "tile"])],
    ["unknown ids", { floor: "lava", wall: 1, light: "disco", items: [] }, (d) => expect([d.floor, d.wall, d.light, d.items]).toEqual(["oak", "cream", "sunset", []])],
    [
      "a repeated id keeps the first",
      { items: [{ id: "a", kind: "sofa", x: 1, z: 1, rot: 0 }, { id: "a", kind: "plant", x: 2.26, z: 0, rot: 0 }] },
      (d) => expect(d.items.map((i) => i.id)).toEqual(["a", "i-1-23"]),
    ],
    [
      "a made id that equals a kept one",
      { items: [{ id: "i-1-0", kind: "sofa", x: 1, z: 1, rot: 0 }, { kind: "plant", x: 0, z: 0, rot: 0 }, { kind: "plant" }] },
      (d) => expect(d.items.map((i) => i.id)).toEqual(["i-1-0", "i-1-0-2", "i-2-0"]),
    ],
    [
      "bad entries and numbers",
      { items: [null, 4, { kind: "dragon" }, { kind: "plant", x: "1", z: NaN, rot: Infinity }, { kind: "painting", x: -8, z: 3 }] },
      (d) =>
        expect(d.items).toEqual([
          { id: "i-0-0", kind: "plant", x: 0, z: 0, rot: 0 },
          { id: "i-1--80", kind: "painting", x: -8.8, z: 3, rot: PI / 2 },
        ]),
    ],
    [
      "at most 80 items",
      { items: Array.from({ length: 90 }, (_, i) => ({ id: `p${i}`, kind: "plant", x: 0, z: 0, rot: 0 })) },
      (d) => expect([d.items.length, d.items.at(-1)!.id]).toEqual([80, "p79"]),
    ],
  ])("sanitiser: %s", (_name, raw, check) => check(sanitizeDecor(raw)));
});

describe("decor store", () => {
  beforeEach(() => {
    localStorage.clear();
    reloadDecorForTests();
  });
  const stored = () => JSON.parse(localStorage.getItem(STORAGE_KEYS.officeDecor)!);

  it("adds at the free spot, selects, stores; refuses the 81st piece", () => {
    const id = decor.addItem("sofa")!;
    expect(id).toMatch(/^i-[0-9a-z]+-[0-9a-z]+$/);
    const s = decorStore.get();
    expect(s.selected).toBe(id);
    expect(s.decor.items.at(-1)).toEqual({ id, kind: "sofa", x: 4.5, z: 1.5, rot: 0 });
    expect(stored().items).toHaveLength(17);
    expect(decor.addItem("dragon")).toBeUndefined();
    while (decorStore.get().decor.items.length < MAX_ITEMS) decor.addItem("plant");
    decor.select(null);
    expect(decor.addItem("plant")).toBeUndefined();
    expect([decorStore.get().decor.items.length, decorStore.get().selected]).toEqual([80, null]);
  });

  it("an id drawn twice in one millisecond stays unique", () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const a = decor.addItem("plant", undefined, () => 0.5)!;
    const b = decor.addItem("plant", undefined, () => 0.5)!;
    now.mockRestore();
    expect([a, b]).toEqual(["i-loyw3v28-3uw", "i-loyw3v28-3uw-2"]);
  });

  it("rotates, moves with the clamp, removes; reset restores and stores", () => {
    decor.rotateItem("d-foos");
    decor.rotateItem("d-foos", -PI / 4);
    decor.rotateItem("d-foos", -PI / 4);
    expect(decorStore.get().decor.items.find((i) => i.id === "d-foos")!.rot).toBeCloseTo((7 * PI) / 4);
    decor.rotateItem("d-paint");
    expect(decorStore.get().decor.items.find((i) => i.id === "d-paint")!.rot).toBe(PI / 2);
    decor.moveItem("d-paint", 0, -5);
    expect(stored().items.find((i: DecorItem) => i.id === "d-paint")).toMatchObject({ x: 0, z: -6.8, rot: 0 });
    decor.select("d-sofa");
    decor.removeItem("d-sofa");
    expect(decorStore.get().selected).toBeNull();
    decor.setFloor("checker");
    decor.setLight("night");
    decor.select("d-rug");
    decor.reset();
    const fresh = sanitizeDecor(DEFAULT_DECOR);
    expect(fresh).toMatchObject({ floor: "oak", wall: "cream", light: "sunset" });
    expect(fresh.items.map((i) => i.id)).toEqual(DEFAULT_DECOR.items.map((i) => i.id));
    expect(decorStore.get()).toEqual({ decor: fresh, selected: null });
    expect(stored()).toEqual(fresh);
  });

  it("loads what is stored, and the default from text that is not JSON", () => {
    localStorage.setItem(STORAGE_KEYS.officeDecor, JSON.stringify({ floor: "tile", wall: "sage", light: "night", items: [] }));
    reloadDecorForTests();
    expect(decorStore.get().decor).toEqual({ floor: "tile", wall: "sage", light: "night", items: [] });
    localStorage.setItem(STORAGE_KEYS.officeDecor, "{oops");
    reloadDecorForTests();
    expect(decorStore.get().decor).toEqual(DEFAULT_DECOR);
  });
});

describe("office states", () => {
  const now = 1_000_000;
  const st = (p: Partial<TurnStatus>): TurnStatus => ({ startedAt: 0, lastAt: now, tool: null, waiting: false, ...p });
  const tool = { name: "bash", summary: "", since: now };
  const sessions = [
    { id: "s1", title: "", agentId: "a" },
    { id: "s2", title: "", agentId: "a" },
  ];
  it.each<[string, string[], Record<string, TurnStatus>, boolean, OfficeState]>([
    ["nothing runs", [], {}, false, "idle"],
    ["approval beats a tool", ["s1", "s2"], { s1: st({ tool }), s2: st({ waiting: true }) }, false, "waiting"],
    ["a tool beats thinking", ["s1", "s2"], { s1: st({}), s2: st({ tool }) }, false, "working"],
    ["a background process alone", [], {}, true, "working"],
    ["91 s silent is thinking", ["s1"], { s1: st({ lastAt: now - 91_000 }) }, false, "thinking"],
    ["no status yet", ["s1"], {}, false, "thinking"],
  ])("%s", (_n, running, turns, proc, want) => {
    const procs = proc ? [{ id: 1, command: "x", sessionId: "s2", cwd: "/", startedAt: 0, running: true, exitCode: null, endedAt: null }] : [];
    expect(officeStates({ agents: [{ id: "a", name: "A" }], sessions, running, turns, procs }, now)).toEqual({ a: want });
  });
});

describe("looks", () => {
  it.each([
    ["a1", "Assistant", "teal", 1068741861, { hair: "bun", accessory: "glasses", skin: 3, height: 0.97, trousers: 1 }],
    ["a4", "Bot 😀", "sky", 2492881032, { hair: "mohawk", accessory: "none", skin: 3, height: 0.98, trousers: 2 }],
  ])("%s:%s", (id, name, color, hash, look) => {
    expect(fnv1a(`${id}:${name}`)).toBe(hash);
    expect(characterLook(id, name, color)).toEqual({ ...look, color });
  });
});

describe("behaviour", () => {
  function setup(agents: { id: string; name: string; color?: string }[], items: DecorItem[], seed = 7) {
    const app = createStore<AppState>({ ...initialAppState(), agents });
    const turns = createStore({ turns: {} as Record<string, TurnStatus>, procs: [] as never[] });
    const decorS = createStore<DecorState>({ decor: { ...DEFAULT_DECOR, items }, selected: null });
    const states = createStore<{ states: Record<string, OfficeState> }>({ states: {} });
    const sim = new OfficeSimulation({ app, turns, decor: decorS, states, random: lcg(seed), now: () => 0, reducedMotion: () => false, timers: false });
    const work = (id: string, on: boolean) => {
      app.set({ sessions: [{ id: `s-${id}`, title: "", agentId: id }], running: on ? [`s-${id}`] : [] });
      turns.set({ turns: on ? { [`s-${id}`]: { startedAt: 0, lastAt: Date.now(), tool: { name: "x", summary: "", since: 0 }, waiting: false } } : {} });
    };
    return { sim, app, decorS, work };
  }
  const sofa: DecorItem = { id: "sofa", kind: "sofa", x: 5, z: 4, rot: 0 };
  const cooler: DecorItem = { id: "cool", kind: "waterCooler", x: -5, z: 4, rot: 0 };

  it("with no view open, the page's clock keeps them moving, 5 s of a long pause at most", () => {
    let now = 0;
    const app = createStore<AppState>({ ...initialAppState(), agents: [{ id: "a", name: "A" }] });
    const turns = createStore({ turns: {} as Record<string, TurnStatus>, procs: [] as never[] });
    const decorS = createStore<DecorState>({ decor: { ...DEFAULT_DECOR, items: [cooler] }, selected: null });
    const states = createStore<{ states: Record<string, OfficeState> }>({ states: {} });
    const sim = new OfficeSimulation({ app, turns, decor: decorS, states, random: lcg(5), now: () => now, reducedMotion: () => false, timers: false });
    const c = sim.characters.get("a")!;
    const t0 = c.t;
    now = 60_000;
    sim.advance();
    expect(c.t - t0).toBeCloseTo(5);
  });

  it("a sofa sitter stands up before it walks", () => {
    const { sim, work } = setup([{ id: "a", name: "A" }], [sofa]);
    const c = sim.characters.get("a")!;
    expect(c.goal.type).toBe("spot");
    sim.step(1);
    expect(c.hip).toBeLessThan(0.6);
    const start = { ...c.pos };
    work("a", true);
    sim.step(0.05);
    expect(c.pos).toEqual(start);
    for (let i = 0; i < 100 && c.hip < 0.84; i++) sim.step(0.05);
    expect(c.pos).toEqual(start); // still where it sat while standing up
    sim.step(0.5);
    expect(c.pos).not.toEqual(start);
  });

  it("work while walking heads to the seat", () => {
    const { sim, work } = setup([{ id: "a", name: "A" }], [cooler]);
    const c = sim.characters.get("a")!;
    c.chooseIdleGoal = () => c.setGoal({ type: "wander", x: 7, z: 5, facing: 0 });
    c.dwell = c.dwellTarget + 1;
    sim.step(1);
    expect(c.walking || !c.arrived).toBe(true);
    work("a", true);
    expect(c.goal.type).toBe("seat");
    sim.step(5);
    sim.step(5);
    expect(c.arrived).toBe(true);
    expect([c.pos.x, c.pos.z]).toEqual([c.seat.x, c.seat.z]);
    expect(c.pose).toBe("type");
  });

  it("talkers stop when one of them gets work", () => {
    const { sim, work } = setup([{ id: "a", name: "A" }, { id: "b", name: "B" }], [cooler]);
    const [a, b] = [sim.characters.get("a")!, sim.characters.get("b")!];
    for (const c of [a, b]) {
      c.setGoal({ type: "wander", x: c === a ? 0 : 1, z: 3, facing: 0 });
      c.route = [];
      c.pos = { x: c === a ? 0 : 1, z: 3 };
      c.arrived = true;
    }
    a.pending = b;
    a.dwellTarget = b.dwellTarget = 99;
    sim.step(0.05);
    expect(a.talk?.partner).toBe(b);
    expect(b.talk?.partner).toBe(a);
    work("a", true);
    expect([a.talk, b.talk]).toEqual([null, null]);
    expect(a.goal.type).toBe("seat");
    expect(b.goal).not.toMatchObject({ type: "wander", x: 1, z: 3 });
  });

  it("a removed armchair sends its sitter off at once", () => {
    const arm: DecorItem = { id: "arm", kind: "armchair", x: 5, z: 4, rot: 0 };
    const { sim, decorS } = setup([{ id: "a", name: "A" }], [arm, cooler], 3);
    const c = sim.characters.get("a")!;
    c.setGoal({ type: "spot", key: "arm:0", x: 5, z: 4.15, facing: 0, activity: "sit", hip: 0.58 });
    sim.world.spotByKey("arm:0")!.owner = "a";
    decorS.set({ decor: { ...decorS.get().decor, items: [cooler] } });
    expect(c.goal).not.toMatchObject({ key: "arm:0" });
    expect(sim.world.spots.every((s) => s.owner !== "a" || s.key !== "arm:0")).toBe(true);
  });

  it("renaming rebuilds one character; reordering only moves seats; the 21st has none", () => {
    const agents = Array.from({ length: 21 }, (_, i) => ({ id: `a${i}`, name: `N${i}`, color: "teal" }));
    const { sim, app } = setup(agents, [cooler]);
    expect(sim.characters.size).toBe(20);
    expect(sim.world.seats).toHaveLength(20);
    const before = new Map(sim.characters);
    app.set({ agents: [agents[1]!, agents[0]!, ...agents.slice(2)] });
    expect(sim.characters.get("a0")).toBe(before.get("a0"));
    expect(sim.characters.get("a0")!.seat).toEqual(sim.world.seats[1]);
    app.set({ agents: [agents[1]!, { ...agents[0]!, name: "N0:teal|x" }, ...agents.slice(2)] });
    expect(sim.characters.get("a0")).not.toBe(before.get("a0"));
    expect(sim.characters.get("a1")).toBe(before.get("a1"));
  });

  it("a name holding the separators does not hide a change of the list", () => {
    const two = [{ id: "a", name: "x", color: "teal" }, { id: "b", name: "y", color: "teal" }];
    const { sim, app } = setup(two, []);
    // joined with ":" and "|", this one agent reads like the two above
    app.set({ agents: [{ id: "a", name: "x|b:teal:y", color: "teal" }] });
    expect([...sim.characters.keys()]).toEqual(["a"]);
    expect(sim.world.seats).toHaveLength(1);
  });
});

describe("orbit camera", async () => {
  const { OrbitCamera } = await import("../src/screens/office/scene");

  it.each([
    [false, 1320, 560, 36],
    [false, 600, 560, (36 * 1.7 * 560) / 600],
    [false, 200, 560, 64],
    [true, 300, 176, 27],
    [true, 100, 176, 44],
  ])("mini %s, %d x %d: radius %d", (mini, w, h, r) => {
    const c = new OrbitCamera(mini);
    c.fit(w, h);
    expect(c.radius).toBeCloseTo(r);
  });

  it("drags within its limits; sways only after 6 s without input and never with reduced motion", () => {
    const c = new OrbitCamera(false);
    c.fit(1320, 560);
    c.drag(1000, -1000, 0);
    expect([c.theta, c.phi]).toEqual([0.04 * PI, 0.45 * PI]);
    c.reset(0);
    for (let t = 0; t < 20_000; t += 50) c.update(0.05, t, true);
    expect(c.theta).toBe(PI / 4);
    for (let t = 0; t < 5_900; t += 50) c.update(0.05, t, false);
    expect(c.theta).toBe(PI / 4);
    for (let t = 6_000; t < 20_000; t += 50) c.update(0.05, t, false);
    expect(c.theta).not.toBeCloseTo(PI / 4, 3);
    c.zoomBy(5, 20_000);
    expect(c.zoom).toBe(1.5);
  });
});

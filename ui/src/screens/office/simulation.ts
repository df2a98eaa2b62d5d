// The one office simulation of the page: desks and characters for the first 20 agents,
// their office states, and the clock that keeps them moving while no view is open.
import { colorId } from "../../avatar/colors";
import { createStore, type Store } from "../../lib/store";
import type { OfficeDecor } from "../../office/decor/catalogue";
import { decorStore, type DecorState } from "../../office/decor/store";
import { appStore, type AppState } from "../../state/app";
import { turnStore } from "../../state/turns";
import { characterLook, OfficeCharacter, officeStates, type OfficeState } from "./characters";
import { OfficeWorld, type Random } from "./world";

export const MAX_CHARACTERS = 20;

export const officeStatesStore = createStore<{ states: Record<string, OfficeState> }>({ states: {} });

type TurnState = ReturnType<typeof turnStore.get>;

export interface SimulationDeps {
  app?: Store<AppState>;
  turns?: Store<TurnState>;
  decor?: Store<DecorState>;
  states?: typeof officeStatesStore;
  random?: Random;
  now?: () => number;
  reducedMotion?: () => boolean;
  timers?: boolean;
}

export type SimulationChange = "desks" | "characters" | "decor";

function reducedMotionQuery(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export class OfficeSimulation {
  readonly world: OfficeWorld;
  readonly characters = new Map<string, OfficeCharacter>();
  decor: OfficeDecor | null = null;
  private signature = "";
  private lastAdvance: number;
  private lastFrame = -Infinity;
  private listeners = new Set<(c: SimulationChange) => void>();
  private stops: (() => void)[] = [];
  readonly random: Random;
  readonly now: () => number;
  readonly reducedMotion: () => boolean;
  private app: Store<AppState>;
  private turns: Store<TurnState>;
  private decorS: Store<DecorState>;
  private states: typeof officeStatesStore;

  constructor(deps: SimulationDeps = {}) {
    this.app = deps.app ?? appStore;
    this.turns = deps.turns ?? turnStore;
    this.decorS = deps.decor ?? decorStore;
    this.states = deps.states ?? officeStatesStore;
    this.random = deps.random ?? Math.random;
    this.now = deps.now ?? (() => performance.now());
    this.reducedMotion = deps.reducedMotion ?? reducedMotionQuery;
    this.world = new OfficeWorld(this.random);
    this.lastAdvance = this.now();
    this.applyDecor(this.decorS.get().decor);
    this.deriveStates();
    this.syncAgents();
    this.stops.push(
      this.app.subscribe(() => {
        this.syncAgents();
        this.deriveStates();
      }),
      this.turns.subscribe(() => this.deriveStates()),
      this.decorS.subscribe((s) => {
        if (s.decor !== this.decor) this.applyDecor(s.decor);
      }),
    );
    if (deps.timers !== false) {
      const a = setInterval(() => this.deriveStates(), 1500);
      const b = setInterval(() => {
        if (this.now() - this.lastFrame > 200) this.advance();
      }, 200);
      this.stops.push(() => clearInterval(a), () => clearInterval(b));
    }
  }

  dispose() {
    for (const s of this.stops.splice(0)) s();
  }

  onChange(fn: (c: SimulationChange) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private emit(c: SimulationChange) {
    for (const fn of [...this.listeners]) fn(c);
  }

  applyDecor(decor: OfficeDecor) {
    this.decor = decor;
    this.world.setItems(decor.items);
    for (const c of this.characters.values()) c.spotsChanged();
    this.emit("decor");
  }

  deriveStates() {
    const a = this.app.get();
    const t = this.turns.get();
    const next = officeStates(
      { agents: a.agents, sessions: a.sessions, running: a.running, turns: t.turns, procs: t.procs },
      Date.now(),
    );
    const cur = this.states.get().states;
    const keys = Object.keys(next);
    const changed = keys.length !== Object.keys(cur).length || keys.some((k) => cur[k] !== next[k]);
    if (changed) this.states.set({ states: next });
    for (const c of this.characters.values()) c.setState(next[c.agentId] ?? "idle");
  }

  private state(id: string): OfficeState {
    return this.states.get().states[id] ?? "idle";
  }

  // Rebuilds desks and characters when the first agents' ids, colours or names change.
  syncAgents() {
    const agents = this.app.get().agents.slice(0, MAX_CHARACTERS);
    // The JSON of the triples: names may hold any separator.
    const sig = JSON.stringify(agents.map((a) => [a.id, colorId(a.color), a.name]));
    if (sig === this.signature) return;
    this.signature = sig;
    let seats = this.world.seats;
    if (seats.length !== agents.length) {
      seats = this.world.setDeskCount(agents.length);
      this.emit("desks");
    }
    const ids = new Set(agents.map((a) => a.id));
    for (const [id, c] of this.characters) {
      if (!ids.has(id)) {
        c.remove();
        this.characters.delete(id);
      }
    }
    agents.forEach((a, i) => {
      const seat = seats[i]!;
      const old = this.characters.get(a.id);
      if (old && old.look.color === colorId(a.color) && old.name === a.name) {
        old.setSeat(seat);
        return;
      }
      old?.remove();
      const host = {
        world: this.world,
        random: this.random,
        reducedMotion: this.reducedMotion,
        chatPartner: (c: OfficeCharacter) => this.chatPartner(c),
      };
      const c = new OfficeCharacter(a.id, a.name, characterLook(a.id, a.name, a.color), seat, host);
      c.setState(this.state(a.id));
      c.scatter();
      this.characters.set(a.id, c);
    });
    // keep the map in agent order
    const ordered = agents.map((a) => [a.id, this.characters.get(a.id)!] as const);
    this.characters.clear();
    for (const [id, c] of ordered) this.characters.set(id, c);
    this.emit("characters");
  }

  chatPartner(me: OfficeCharacter): OfficeCharacter | null {
    const others = [...this.characters.values()]
      .filter((c) => c !== me && c.canChat)
      .sort((a, b) => dist(a, me) - dist(b, me))
      .slice(0, 2);
    if (others.length === 0) return null;
    return others[Math.min(others.length - 1, Math.floor(this.random() * others.length))]!;
  }

  // Steps the characters through the time since the last advance (at most 5 s of it).
  advance() {
    const now = this.now();
    const total = Math.min(5, Math.max(0, (now - this.lastAdvance) / 1000));
    this.lastAdvance = now;
    this.step(total);
  }

  // One animation frame's step.
  frame(dt: number) {
    const now = this.now();
    this.lastFrame = now;
    this.lastAdvance = now;
    this.step(Math.min(0.05, dt));
  }

  step(seconds: number) {
    let left = seconds;
    while (left > 1e-9) {
      const dt = Math.min(0.05, left);
      left -= dt;
      for (const c of this.characters.values()) {
        c.setState(this.state(c.agentId));
        c.update(dt);
      }
    }
  }
}

const dist = (a: OfficeCharacter, b: OfficeCharacter) => Math.hypot(a.pos.x - b.pos.x, a.pos.z - b.pos.z);

let shared: OfficeSimulation | null = null;

// The page's simulation, created at the frame's first mount.
export function officeSimulation(): OfficeSimulation {
  shared ??= new OfficeSimulation();
  return shared;
}

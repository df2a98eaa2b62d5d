// The office's little people: each agent's office state, its look, and the behaviour and
// poses that move it. Pure state; the scene draws it.
import type { Agent, BgProcess, Session } from "../../api/types";
import { agentColor } from "../../avatar/colors";
import { turnPhase, type TurnPhase, type TurnStatus } from "../../state/turns";
import type { Activity } from "../../office/decor/catalogue";
import type { OfficeWorld, Point, Random, Seat } from "./world";

export type OfficeState = "working" | "thinking" | "waiting" | "idle";

export interface StateInputs {
  agents: readonly Agent[];
  sessions: readonly Session[];
  running: readonly string[];
  turns: Readonly<Record<string, TurnStatus>>;
  procs: readonly BgProcess[];
}

// Waiting beats working beats thinking beats idle.
export function officeStates(inp: StateInputs, now: number): Record<string, OfficeState> {
  const out: Record<string, OfficeState> = {};
  const running = new Set(inp.running);
  for (const a of inp.agents) {
    const mine = inp.sessions.filter((s) => s.agentId === a.id).map((s) => s.id);
    const ids = new Set(mine);
    const phases: TurnPhase[] = mine.filter((id) => running.has(id)).map((id) => turnPhase(inp.turns[id], now));
    let state: OfficeState = inp.procs.some((p) => p.running && p.sessionId !== null && ids.has(p.sessionId)) ? "working" : "idle";
    for (const ph of phases) {
      if (ph === "approval") {
        state = "waiting";
        break;
      }
      if (ph === "tool") state = "working";
      else if (state !== "working") state = "thinking";
    }
    out[a.id] = state;
  }
  return out;
}

export type Hair = "short" | "bun" | "curly" | "long" | "beanie" | "bob" | "cap" | "spiky" | "ponytail" | "mohawk";
export type Accessory = "none" | "glasses" | "headphones" | "beard";

export interface CharacterLook {
  hair: Hair;
  accessory: Accessory;
  skin: number;
  height: number;
  trousers: number;
  color: string;
}

const BASE: Record<string, [Hair, Accessory, number, number]> = {
  indigo: ["short", "glasses", 1, 1.02],
  teal: ["bun", "headphones", 2, 0.97],
  amber: ["curly", "none", 4, 1],
  violet: ["long", "glasses", 0, 0.96],
  emerald: ["beanie", "beard", 3, 1.05],
  rose: ["bob", "none", 1, 0.95],
  slate: ["cap", "headphones", 5, 1.03],
  sky: ["spiky", "none", 2, 0.99],
};

const ALT_HAIR: Record<Hair, Hair> = {
  short: "mohawk",
  bun: "ponytail",
  curly: "short",
  long: "ponytail",
  beanie: "cap",
  bob: "long",
  cap: "beanie",
  spiky: "mohawk",
  ponytail: "bun",
  mohawk: "spiky",
};
const ALT_ACCESSORY: Record<Accessory, Accessory> = { none: "glasses", glasses: "none", headphones: "glasses", beard: "glasses" };

export const SKIN_TONES = ["#f2d3b3", "#e7c09a", "#d6a77a", "#b98257", "#8d5a3b", "#6b4430"];
export const TROUSERS = ["#3c3a44", "#2f3b52", "#4a3f35", "#33433a", "#4b3a4a"];

// 32-bit FNV-1a over the first UTF-16 unit of each character (code point).
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (const ch of text) {
    h ^= ch.charCodeAt(0);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function characterLook(id: string, name: string, color: string | undefined): CharacterLook {
  const c = agentColor(color);
  const [hair, acc, skin, height] = BASE[c.id]!;
  const h = fnv1a(`${id}:${name}`);
  return {
    hair: (h & 7) === 0 ? ALT_HAIR[hair] : hair,
    accessory: ((h >>> 3) & 3) === 0 ? ALT_ACCESSORY[acc] : acc,
    skin: (skin + ((h >>> 5) % 3) - 1 + 6) % 6,
    height: Math.round((height + (((h >>> 8) % 5) - 2) * 0.01) * 100) / 100,
    trousers: (h >>> 11) % 5,
    color: c.id,
  };
}

export type Goal =
  | { type: "seat" }
  | { type: "spot"; key: string; x: number; z: number; facing: number; activity: Activity; hip: number }
  | { type: "wander"; x: number; z: number; facing: number };

export type PoseName = "walk" | "type" | "think" | "wait" | "sit" | "play" | "swing" | "drink" | "look" | "talk" | "stand";

export interface Arm {
  lift: number;
  spread: number;
  elbow: number;
}
export interface Leg {
  thigh: number;
  knee: number;
}
export interface Joints {
  lean: number;
  twist: number;
  headPitch: number;
  headYaw: number;
  armL: Arm;
  armR: Arm;
  legL: Leg;
  legR: Leg;
}

export interface CharacterHost {
  world: OfficeWorld;
  random: Random;
  reducedMotion(): boolean;
  chatPartner(c: OfficeCharacter): OfficeCharacter | null;
}

const BUSY = (s: OfficeState) => s !== "idle";
const REST: Record<Activity | "stand", number> = { sit: 14, play: 12, swing: 12, drink: 6, look: 8, stand: 8 };
const STAND_HIP = 0.92;
const SEAT_HIP = 0.52;

const zeroJoints = (): Joints => ({
  lean: 0,
  twist: 0,
  headPitch: 0,
  headYaw: 0,
  armL: { lift: 0, spread: 0, elbow: 0 },
  armR: { lift: 0, spread: 0, elbow: 0 },
  legL: { thigh: 0, knee: 0 },
  legR: { thigh: 0, knee: 0 },
});

// The signed short way from a to b.
export function angleDelta(a: number, b: number): number {
  let d = (b - a) % (Math.PI * 2);
  if (d > Math.PI) d -= Math.PI * 2;
  if (d < -Math.PI) d += Math.PI * 2;
  return d;
}

let serials = 0;

export class OfficeCharacter {
  // Creation order, so a rebuilt character can be told from a moved one.
  readonly serial = ++serials;
  state: OfficeState = "idle";
  goal: Goal = { type: "seat" };
  route: Point[] = [];
  arrived = true;
  dwell = 0;
  dwellTarget = 8;
  speed: number;
  patience: number;
  chattiness: number;
  phase: number;
  talk: { partner: OfficeCharacter; left: number } | null = null;
  pending: OfficeCharacter | null = null;
  lastSpot: string | null = null;
  pos: Point;
  facing = 0;
  bodyYaw = 0;
  walking = false;
  t: number;
  hip = SEAT_HIP;
  pose: PoseName = "sit";
  joints: Joints = zeroJoints();
  bob = 0;
  removed = false;

  constructor(
    readonly agentId: string,
    readonly name: string,
    readonly look: CharacterLook,
    public seat: Seat,
    private host: CharacterHost,
  ) {
    const r = host.random;
    this.speed = 1.6 + 0.6 * r();
    this.patience = 0.7 + 0.7 * r();
    this.chattiness = 0.08 + 0.22 * r();
    this.phase = r() * Math.PI * 2;
    this.t = r() * 100;
    this.pos = { x: seat.x, z: seat.z };
    this.facing = this.bodyYaw = seat.facing;
  }

  get busy() {
    return BUSY(this.state);
  }

  restTime(a: Activity | "stand"): number {
    return REST[a] * this.patience * (0.6 + 0.9 * this.host.random());
  }

  // Puts a new character in its first place: busy ones at the seat, idle ones on a free spot.
  scatter() {
    if (this.busy) {
      this.goal = { type: "seat" };
      this.arrived = true;
      return;
    }
    const { world, random } = this.host;
    const s = world.claim(this.agentId);
    if (s) {
      this.goal = { type: "spot", key: s.key, x: s.x, z: s.z, facing: s.facing, activity: s.activity, hip: s.hip };
      this.pos = { x: s.x, z: s.z };
      this.facing = this.bodyYaw = s.facing;
      this.lastSpot = s.key;
      this.dwellTarget = this.restTime(s.activity);
      if (s.activity === "sit") this.hip = s.hip;
      else this.hip = STAND_HIP;
    } else {
      const p = world.wanderPoint();
      const f = random() * Math.PI * 2;
      this.goal = { type: "wander", x: p.x, z: p.z, facing: f };
      this.pos = { ...p };
      this.facing = this.bodyYaw = f;
      this.dwellTarget = this.restTime("stand");
      this.hip = STAND_HIP;
    }
    this.dwell = random() * this.dwellTarget;
    this.route = [];
    this.arrived = true;
  }

  setState(s: OfficeState) {
    if (s === this.state) return;
    const was = this.busy;
    this.state = s;
    if (this.busy && !was) {
      this.endTalk(false);
      this.pending = null;
      this.setGoal({ type: "seat" });
    } else if (!this.busy && was) {
      this.dwell = 0;
      this.dwellTarget = 1.5 + 3 * this.host.random();
    }
  }

  private goalPoint(g: Goal): Point {
    return g.type === "seat" ? { x: this.seat.x, z: this.seat.z } : { x: g.x, z: g.z };
  }

  setGoal(g: Goal, aisles = true) {
    const old = this.goal;
    if (old.type === "spot" && !(g.type === "spot" && g.key === old.key)) {
      this.host.world.release(this.agentId);
      if (g.type === "spot") {
        const s = this.host.world.spotByKey(g.key);
        if (s) s.owner = this.agentId;
      }
    }
    this.goal = g;
    const to = this.goalPoint(g);
    if (this.host.reducedMotion()) {
      this.pos = to;
      this.route = [];
    } else {
      this.route = aisles
        ? this.host.world.plan(this.pos, to, this.seat.aisleZ, g.type === "seat" ? this.seat.aisleZ : null)
        : this.host.world.plan(this.pos, to);
    }
    this.arrived = this.route.length === 0;
    this.dwell = 0;
  }

  setSeat(seat: Seat) {
    this.seat = seat;
    if (this.goal.type === "seat") this.setGoal({ type: "seat" });
  }

  get canChat(): boolean {
    if (this.state !== "idle" || !this.arrived || this.talk || this.pending) return false;
    const g = this.goal;
    return g.type === "wander" || (g.type === "spot" && (g.activity === "look" || g.activity === "drink"));
  }

  chooseIdleGoal() {
    const { random, world } = this.host;
    const r = random();
    if (r < this.chattiness) {
      const p = this.host.chatPartner(this);
      if (p) {
        let dx = this.pos.x - p.pos.x;
        let dz = this.pos.z - p.pos.z;
        const d = Math.hypot(dx, dz);
        if (d < 0.1) {
          dx = 1;
          dz = 0;
        } else {
          dx /= d;
          dz /= d;
        }
        const x = p.pos.x + dx * 1.05;
        const z = p.pos.z + dz * 1.05;
        this.setGoal({ type: "wander", x, z, facing: Math.atan2(p.pos.x - x, p.pos.z - z) });
        this.pending = p;
        this.dwellTarget = 2;
        return;
      }
    }
    if (r < 0.92) {
      const s = world.claim(this.agentId, this.lastSpot);
      if (s) {
        this.lastSpot = s.key;
        this.dwellTarget = this.restTime(s.activity);
        this.setGoal({ type: "spot", key: s.key, x: s.x, z: s.z, facing: s.facing, activity: s.activity, hip: s.hip });
        return;
      }
    }
    const p = world.wanderPoint();
    const f = random() * Math.PI * 2;
    this.dwellTarget = this.restTime("stand") / 2;
    this.setGoal({ type: "wander", x: p.x, z: p.z, facing: f });
  }

  // Ends a talk on both sides; idle talkers pick a new goal.
  endTalk(chooseSelf = true) {
    const talk = this.talk;
    if (!talk) return;
    this.talk = null;
    const p = talk.partner;
    if (p.talk?.partner === this) p.talk = null;
    if (chooseSelf && !this.busy) this.chooseIdleGoal();
    if (!p.busy && !p.removed) p.chooseIdleGoal();
  }

  private tryTalk() {
    const p = this.pending!;
    this.pending = null;
    if (!p.removed && p.canChat && Math.hypot(p.pos.x - this.pos.x, p.pos.z - this.pos.z) <= 1.8) {
      const left = 6 + 8 * this.host.random();
      this.talk = { partner: p, left };
      p.talk = { partner: this, left };
    }
  }

  // A piece moved or went away: follow the spot to its new place, or give it up.
  spotsChanged() {
    const g = this.goal;
    if (g.type !== "spot") return;
    const s = this.host.world.spotByKey(g.key);
    if (s) {
      if (s.x === g.x && s.z === g.z && s.facing === g.facing && s.activity === g.activity) return;
      s.owner = this.agentId;
      this.goal = { type: "spot", key: s.key, x: s.x, z: s.z, facing: s.facing, activity: s.activity, hip: s.hip };
      this.setGoal(this.goal, false);
      return;
    }
    this.host.world.release(this.agentId);
    this.goal = { type: "wander", x: this.pos.x, z: this.pos.z, facing: this.facing };
    this.route = [];
    this.arrived = true;
    if (!this.busy) this.chooseIdleGoal();
  }

  remove() {
    this.endTalk(false);
    this.removed = true;
    this.host.world.release(this.agentId);
  }

  update(dt: number) {
    this.t += dt;
    this.walking = false;
    if (this.talk) {
      this.talk.left -= dt;
      if (this.talk.left <= 0 || this.talk.partner.state !== "idle" || this.talk.partner.removed) this.endTalk();
    } else if (!this.busy && this.arrived) {
      if (this.pending) this.tryTalk();
      else {
        this.dwell += dt;
        if (this.dwell > this.dwellTarget) this.chooseIdleGoal();
      }
    }
    if (this.route.length) {
      const next = this.route[0]!;
      const dx = next.x - this.pos.x;
      const dz = next.z - this.pos.z;
      const d = Math.hypot(dx, dz);
      if (d < 0.06) {
        this.pos = { x: next.x, z: next.z };
        this.route.shift();
        if (this.route.length === 0) {
          this.arrived = true;
          this.dwell = 0;
        }
      } else if (Math.abs(this.hip - STAND_HIP) < 0.08) {
        const step = Math.min(d, this.speed * dt);
        this.pos = { x: this.pos.x + (dx / d) * step, z: this.pos.z + (dz / d) * step };
        this.facing = Math.atan2(dx, dz);
        this.walking = true;
      }
    }
    // facing
    if (this.talk) {
      const p = this.talk.partner.pos;
      this.ease("facing", Math.atan2(p.x - this.pos.x, p.z - this.pos.z), 1 - Math.exp(-6 * dt));
    } else if (this.arrived) {
      const g = this.goal;
      const f = g.type === "seat" ? this.seat.facing : g.facing;
      this.ease("facing", f, 1 - Math.exp(-6 * dt));
    }
    this.ease("bodyYaw", this.facing, 1 - Math.exp(-10 * dt));
    this.updatePose(dt);
  }

  private ease(field: "facing" | "bodyYaw", to: number, k: number) {
    this[field] += angleDelta(this[field], to) * k;
  }

  // The pose and hip height for what the character is doing now.
  currentPose(): { pose: PoseName; hip: number } {
    const g = this.goal;
    if (this.walking || !this.arrived) return { pose: "walk", hip: STAND_HIP };
    if (this.talk) return { pose: "talk", hip: STAND_HIP };
    if (g.type === "seat") {
      const pose: PoseName =
        this.state === "waiting" ? "wait" : this.state === "thinking" ? "think" : this.state === "working" ? "type" : "sit";
      return { pose, hip: SEAT_HIP };
    }
    if (g.type === "spot") return { pose: g.activity, hip: g.activity === "sit" ? g.hip : STAND_HIP };
    return { pose: "stand", hip: STAND_HIP };
  }

  private updatePose(dt: number) {
    const { pose, hip } = this.currentPose();
    this.pose = pose;
    this.hip += (hip - this.hip) * (1 - Math.exp(-7 * dt));
    const still = this.host.reducedMotion();
    const t = still ? 0 : this.t;
    const target = poseJoints(pose, t, this.phase, this.hip);
    const k = 1 - Math.exp(-10 * dt);
    easeJoints(this.joints, target, k);
    this.bob = pose === "walk" && !still ? Math.abs(Math.sin(7.5 * this.t)) * 0.06 : 0;
  }

  // Where the name label sits: above the head, higher while the bubble shows.
  anchor(): { x: number; y: number; z: number } {
    const h = this.look.height;
    const headY = (this.hip + 1.28) * h;
    return { x: this.pos.x, y: headY + 0.75 * h + (this.state === "waiting" ? 0.45 : 0), z: this.pos.z };
  }
}

function easeJoints(cur: Joints, to: Joints, k: number) {
  cur.lean += angleDelta(cur.lean, to.lean) * k;
  cur.twist += angleDelta(cur.twist, to.twist) * k;
  cur.headPitch += angleDelta(cur.headPitch, to.headPitch) * k * 0.6;
  cur.headYaw += angleDelta(cur.headYaw, to.headYaw) * k * 0.6;
  for (const side of ["armL", "armR"] as const) {
    cur[side].lift += angleDelta(cur[side].lift, to[side].lift) * k;
    cur[side].spread += angleDelta(cur[side].spread, to[side].spread) * k;
    cur[side].elbow += angleDelta(cur[side].elbow, to[side].elbow) * k;
  }
  for (const side of ["legL", "legR"] as const) {
    cur[side].thigh += angleDelta(cur[side].thigh, to[side].thigh) * k;
    cur[side].knee += angleDelta(cur[side].knee, to[side].knee) * k;
  }
}

const arm = (lift: number, elbow: number, spread = 0.08): Arm => ({ lift, spread, elbow });

// Target joint angles of a pose at pose time t. Arms: forward lift from hanging; legs:
// forward lift of the thigh and the knee's bend; head pitch positive looking down.
export function poseJoints(pose: PoseName, t: number, phase: number, hip: number): Joints {
  const j = zeroJoints();
  const sin = Math.sin;
  j.armL = arm(0, 0.15);
  j.armR = arm(0, 0.15);
  switch (pose) {
    case "walk": {
      const s = sin(7.5 * t);
      j.legL = { thigh: 0.65 * s, knee: 1.1 * 0.65 * Math.max(0, s) };
      j.legR = { thigh: -0.65 * s, knee: 1.1 * 0.65 * Math.max(0, -s) };
      j.armL = arm(-0.55 * s, 0.35);
      j.armR = arm(0.55 * s, 0.35);
      j.twist = 0.08 * s;
      break;
    }
    case "type": {
      const a = 0.1 * sin(13 * t);
      j.armL = arm(1.1, 0.95 + a, 0.18);
      j.armR = arm(1.1, 0.95 - a, 0.18);
      j.headPitch = 0.2 + 0.03 * sin(1.7 * t);
      j.headYaw = 0.08 * sin(0.4 * t);
      j.lean = 0.08;
      break;
    }
    case "think":
      j.armR = arm(0.55, 1.9, 0.25);
      j.armL = arm(0.9, 0.8);
      j.headPitch = -0.25 + 0.05 * sin(0.7 * t);
      j.headYaw = 0.25 * sin(0.45 * t);
      j.lean = -0.12;
      break;
    case "wait":
      j.armR = arm(2.9, 0.2, 0.25 + 0.25 * sin(7 * t));
      j.headPitch = -0.15;
      j.headYaw = 0.15 * sin(1.3 * t);
      break;
    case "sit":
      if ((t % 11) / 11 < 0.45) {
        j.armL = arm(0.75, 1.35, 0.3);
        j.armR = arm(0.75, 1.35, 0.3);
        j.headPitch = 0.45;
        j.lean = 0.05;
      } else {
        j.armL = arm(0.45, 0.75);
        j.armR = arm(0.45, 0.75);
        j.headPitch = 0.06 * sin(0.8 * t);
        j.headYaw = 0.4 * sin(0.35 * t);
        j.lean = -0.08;
      }
      break;
    case "play": {
      j.armL = arm(1.15, 0.6 + 0.15 * sin(16 * t), 0.2);
      j.armR = arm(1.15, 0.6 + 0.15 * sin(12 * t), 0.2);
      const kb = 0.06 * (1 + sin(3 * t));
      j.legL = { thigh: kb / 2, knee: kb };
      j.legR = { thigh: kb / 2, knee: kb };
      j.headPitch = 0.18;
      j.twist = 0.12 * sin(2.4 * t);
      j.lean = 0.1;
      break;
    }
    case "swing": {
      const k = sin(3.2 * t);
      j.armR = arm(1 - 0.5 * k, 0.6, 0.5 + 0.35 * k);
      j.armL = arm(0.4, 0.9);
      const kb = 0.06 * (1 + sin(3 * t));
      j.legL = { thigh: kb / 2, knee: kb };
      j.legR = { thigh: kb / 2, knee: kb };
      j.twist = 0.35 * k;
      j.headYaw = -0.2 * k;
      j.lean = 0.12;
      break;
    }
    case "drink":
      if ((t % 5) / 5 < 0.35) {
        j.armR = arm(1.45, 2.1, 0.1);
        j.headPitch = -0.3;
      } else j.headYaw = 0.3 * sin(0.4 * t);
      break;
    case "look":
      j.armL = arm(-0.35, 0.9, 0.2);
      j.armR = arm(-0.35, 0.9, 0.2);
      j.headPitch = -0.22;
      j.headYaw = 0.3 * sin(0.5 * t);
      break;
    case "talk":
      if (sin(0.7 * t + phase) > -0.2) {
        j.armR = arm(0.7 + 0.35 * sin(3.1 * t), 1.1 + 0.3 * sin(4.3 * t), 0.15);
        j.armL = arm(0.3 + 0.2 * sin(2.3 * t), 0.4);
        j.headYaw = 0.12 * sin(1.1 * t);
      } else {
        j.armL = arm(0.05, 0.2);
        j.armR = arm(0.05, 0.2);
        j.headPitch = 0.18 * Math.max(0, sin(2.4 * t));
      }
      j.twist = 0.06 * sin(0.9 * t);
      break;
    case "stand":
      if ((t % 14) / 14 < 0.12) {
        j.armL = arm(2.8, 0.1, 0.15);
        j.armR = arm(2.8, 0.1, 0.15);
        j.headPitch = -0.3;
      } else {
        j.armL = arm(0.07 * sin(1.3 * t), 0.15);
        j.armR = arm(-0.07 * sin(1.3 * t), 0.15);
        j.headYaw = 0.35 * sin(0.55 * t);
      }
      break;
  }
  if (hip < 0.82) {
    const low = hip < 0.45;
    const thigh = Math.PI / 2 + (low ? 0.35 : 0);
    const knee = Math.PI / 2 + (low ? 0.5 : 0);
    j.legL = { thigh, knee };
    j.legR = { thigh, knee };
  }
  return j;
}

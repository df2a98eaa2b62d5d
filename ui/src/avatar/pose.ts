// The pose of one frame: head rotation, hop, squash and the eyes, from the avatar's seed,
// the time and its motion; and the blend between motions when the motion changes.

export type Motion = "idle" | "thinking" | "happy";

export interface AvatarPose {
  yaw: number; // radians
  pitch: number; // radians
  roll: number; // degrees
  lift: number;
  sx: number;
  sy: number;
  gazeX: number;
  gazeY: number;
  blink: number;
  squintL: number;
  squintR: number;
  eyes: "pill" | "happy";
}

export const REST_POSE: Readonly<AvatarPose> = {
  yaw: -0.3,
  pitch: 0.2,
  roll: 0,
  lift: 0,
  sx: 1,
  sy: 1,
  gazeX: 0,
  gazeY: 0,
  blink: 0,
  squintL: 0,
  squintR: 0,
  eyes: "pill",
};

// A 32-bit mix of the seed and k, mapped to 0..1.
export function rand(seed: number, k: number): number {
  let h = (seed ^ Math.imul(k + 1, 0x9e3779b1)) >>> 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

const TAU = 2 * Math.PI;
const wave = (t: number, period: number, phase = 0) => Math.sin((TAU * t) / period + phase);
const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);
export const smoothstep = (v: number) => {
  const x = clamp01(v);
  return x * x * (3 - 2 * x);
};

// Closure of the eyes (0 open, 1 shut) at time t.
export function blinkAt(seed: number, t: number): number {
  const k = Math.floor(t / 4.2);
  const first = 4.2 * k + 0.5 + 2.9 * rand(seed, 2 * k);
  const starts = rand(seed, 2 * k + 1) > 0.8 ? [first, first + 0.34] : [first];
  for (const s of starts) {
    const f = (t - s) / 0.19;
    if (f >= 0 && f < 1) return Math.sin(Math.PI * f);
  }
  return 0;
}

function glanceTarget(seed: number, j: number): [number, number] {
  if (rand(seed, 1000 + j) < 0.4) return [0, 0];
  const sx = rand(seed, 3000 + j) < 0.5 ? -1 : 1;
  const sy = rand(seed, 4000 + j) < 0.5 ? -1 : 1;
  return [sx * 0.6 * (0.5 + 0.5 * rand(seed, 5000 + j)), sy * 0.35 * (0.5 + 0.5 * rand(seed, 6000 + j))];
}

export function glanceAt(seed: number, t: number): [number, number] {
  const j = Math.floor(t / 1.9);
  const to = glanceTarget(seed, j);
  const from = glanceTarget(seed, j - 1);
  const f = smoothstep((t - 1.9 * j) / 0.16);
  return [from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f];
}

// The pose of one motion at `seconds` since page start; reduced motion stills everything.
export function motionPose(motion: Motion, seed: number, seconds: number, reduced: boolean): AvatarPose {
  const p: AvatarPose = { ...REST_POSE };
  const t = reduced ? 0 : seconds + 10 * rand(seed, 7);
  const live = reduced ? 0 : 1;
  switch (motion) {
    case "idle": {
      p.yaw += live * 0.07 * wave(t, 6.1);
      p.pitch += live * 0.04 * wave(t, 4.7, 1);
      p.roll = live * 1.6 * wave(t, 5.3, 2);
      p.lift = live * -0.45 * (1 - Math.cos((TAU * t) / 3.4));
      const h = live * wave(t, 3.4, -Math.PI / 2);
      p.sy = 1 + 0.012 * h;
      p.sx = 1 - 0.008 * h;
      if (!reduced) {
        p.blink = blinkAt(seed, t);
        [p.gazeX, p.gazeY] = glanceAt(seed, t);
      }
      break;
    }
    case "thinking": {
      p.yaw += 0.12 + live * 0.05 * wave(t, 7.3);
      p.pitch += 0.08;
      p.roll = -5 + live * 1.4 * wave(t, 4.1);
      p.lift = live * -0.5 * (1 - Math.cos((TAU * t) / 5.2));
      p.gazeX = 0.55 + live * 0.3 * wave(t, 5.6);
      p.gazeY = -0.8;
      p.squintL = 0.22;
      p.squintR = 0.32 + live * 0.1 * wave(t, 3.1);
      if (!reduced) p.blink = blinkAt(seed, 0.7 * t);
      break;
    }
    case "happy": {
      p.eyes = "happy";
      if (reduced) break;
      const ph = (t / 0.92) % 1;
      const arc = 4 * ph * (1 - ph);
      const squash = clamp01(1 - Math.min(ph, 1 - ph) / 0.12);
      p.lift = -3.2 * arc;
      p.sy = 1 - 0.09 * squash + 0.03 * arc;
      p.sx = 1 + 0.07 * squash - 0.015 * arc;
      p.roll = 4.5 * wave(t, 1.84);
      p.yaw += 0.1 * wave(t, 1.84, 0.6);
      break;
    }
  }
  return p;
}

const NUMERIC = ["yaw", "pitch", "roll", "lift", "sx", "sy", "gazeX", "gazeY", "blink", "squintL", "squintR"] as const;

export function mixPose(a: AvatarPose, b: AvatarPose, f: number): AvatarPose {
  const out = { ...b };
  for (const k of NUMERIC) out[k] = a[k] + (b[k] - a[k]) * f;
  out.eyes = f < 0.5 ? a.eyes : b.eyes;
  if (a.eyes !== b.eyes) out.blink = Math.max(out.blink, Math.sin(Math.PI * f));
  return out;
}

export const BLEND_SECONDS = 0.42;

// Motion changes blend over 420 ms from whatever was shown; a change during a blend blends
// from the blended pose. At most three motions are kept; one that contributes under 2% goes.
export class PoseTrack {
  private steps: { motion: Motion; start: number }[];

  constructor(motion: Motion, now: number) {
    this.steps = [{ motion, start: now - BLEND_SECONDS }];
  }

  get motion(): Motion {
    return this.steps[this.steps.length - 1]!.motion;
  }

  set(motion: Motion, now: number, reduced: boolean): void {
    if (motion === this.motion) return;
    if (reduced) {
      this.steps = [{ motion, start: now - BLEND_SECONDS }];
      return;
    }
    this.steps.push({ motion, start: now });
    if (this.steps.length > 3) this.steps.shift();
  }

  // Whether a blend is still running at `now`.
  blending(now: number): boolean {
    return this.steps.length > 1 && now - this.steps[this.steps.length - 1]!.start < BLEND_SECONDS;
  }

  pose(seed: number, now: number, reduced: boolean): AvatarPose {
    if (reduced) return motionPose(this.motion, seed, now, true);
    // Drop what no longer shows.
    for (let i = this.steps.length - 1; i > 0; i--) {
      if (smoothstep((now - this.steps[i]!.start) / BLEND_SECONDS) > 0.98) {
        this.steps = this.steps.slice(i);
        break;
      }
    }
    let pose = motionPose(this.steps[0]!.motion, seed, now, false);
    for (let i = 1; i < this.steps.length; i++) {
      const s = this.steps[i]!;
      pose = mixPose(pose, motionPose(s.motion, seed, now, false), smoothstep((now - s.start) / BLEND_SECONDS));
    }
    return pose;
  }
}

// The canvas renderer of one live avatar, driven by the shared loop.
import { agentColor } from "./colors";
import { avatarDefinition } from "./definitions";
import { avatarLoop, prefersReducedMotion, type LoopClient } from "./loop";
import { PoseTrack, type Motion } from "./pose";
import { composeFrame, frameBounds, paintFrame, type Matrix } from "./render";
import { prepareAvatar, type AvatarVolume } from "./volume";

export interface LiveInputs {
  color: string;
  motion: Motion;
  px: number;
}

const logged = new Set<string>();

// Logs a failure once per kind of failure and avatar definition.
export function logOnce(key: string, e: unknown) {
  if (logged.has(key)) return;
  logged.add(key);
  console.error(`[agent] avatar ${key} failed`, e);
}

// Half the side of the square the canvas covers, around the box centre, in box units.
function initialHalf(vol: AvatarVolume): number {
  const [x0, y0, x1, y1] = vol.box;
  const deepest = Math.max(0, ...vol.parts.map((p) => p.depth));
  const q = Math.hypot(x1 - x0, y1 - y0, deepest + 3) / 2;
  return q + 4 + 0.2 * (q + y1 - (y0 + y1) / 2);
}

export class LiveAvatar implements LoopClient {
  private vol: AvatarVolume | null = null;
  private track: PoseTrack;
  private half = 0;
  private fitted = "";
  private drawn = false;
  private dead = false;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private inputs: LiveInputs,
    private readonly onFirstFrame: () => void,
  ) {
    this.track = new PoseTrack(inputs.motion, performance.now() / 1000);
    avatarLoop.add(this, canvas.parentElement);
  }

  update(next: LiveInputs) {
    if (next.color !== this.inputs.color) this.vol = null;
    if (next.motion !== this.inputs.motion) this.track.set(next.motion, performance.now() / 1000, prefersReducedMotion());
    this.inputs = next;
    avatarLoop.wake(this);
  }

  destroy() {
    this.dead = true;
    avatarLoop.remove(this);
  }

  private fit(vol: AvatarVolume) {
    const dpr = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
    const key = `${this.half}|${this.inputs.px}|${dpr}`;
    if (key === this.fitted) return;
    this.fitted = key;
    const { px } = this.inputs;
    const cx = (vol.box[0] + vol.box[2]) / 2;
    const cy = (vol.box[1] + vol.box[3]) / 2;
    const unit = px / 100;
    const side = 2 * this.half * unit;
    const st = this.canvas.style;
    st.left = `${(cx - this.half) * unit}px`;
    st.top = `${(cy - this.half) * unit}px`;
    st.width = st.height = `${side}px`;
    this.canvas.width = this.canvas.height = Math.max(1, Math.round(side * dpr));
  }

  draw(now: number): number | null {
    if (this.dead) return null;
    const ctx = this.canvas.getContext("2d");
    if (!ctx) return null;
    const reduced = prefersReducedMotion();
    try {
      if (!this.vol) {
        this.vol = prepareAvatar(avatarDefinition(this.inputs.color));
        this.half = initialHalf(this.vol);
      }
      const vol = this.vol;
      const frame = composeFrame(vol, this.track.pose(vol.seed, now / 1000, reduced), agentColor(this.inputs.color).palette, this.inputs.px);
      const cx = (vol.box[0] + vol.box[2]) / 2;
      const cy = (vol.box[1] + vol.box[3]) / 2;
      const [bx0, by0, bx1, by1] = frameBounds(frame);
      const need = Math.max(cx - bx0, bx1 - cx, cy - by0, by1 - cy);
      if (need > this.half + 1) this.half = need + 8;
      this.fit(vol);
      const k = (this.canvas.width / (2 * this.half)) as number;
      const base: Matrix = [k, 0, 0, k, -(cx - this.half) * k, -(cy - this.half) * k];
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
      paintFrame(ctx, frame, base);
    } catch (e) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
      logOnce(`${agentColor(this.inputs.color).shape} drawing`, e);
      this.dead = true;
      return null;
    }
    if (!this.drawn) {
      this.drawn = true;
      this.onFirstFrame();
    }
    const t = now / 1000;
    if (reduced && !this.track.blending(t)) return null;
    return now + (this.inputs.px < 128 ? 1000 / 30 - 4 : 0);
  }
}

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { agentColor, colorId } from "./colors";
import { avatarDefinition } from "./definitions";
import { LiveAvatar } from "./live";
import type { Motion } from "./pose";
import { motionPose } from "./pose";
import { prepareSoon } from "./queue";
import { composeFrame, frameSvg } from "./render";
import { cachedVolume, type AvatarVolume } from "./volume";
import "./avatar.css";

export { colorId };

export type AvatarSize = "xs" | "sm" | "row" | "md" | "lg" | "hero" | "xl";
export type AvatarState = "idle" | "thinking" | "speaking";

export const AVATAR_PX: Record<AvatarSize, number> = { xs: 22, sm: 24, row: 30, md: 42, lg: 68, hero: 112, xl: 144 };

const MOTION: Record<AvatarState, Motion> = { idle: "idle", thinking: "thinking", speaking: "happy" };

export function avatarMotion(state: AvatarState | undefined, live: boolean | undefined): Motion {
  if (state) return MOTION[state];
  return live ? "thinking" : "idle";
}

// The static picture of a motion at rest, as with reduced motion.
function stillSvg(vol: AvatarVolume, color: string, motion: Motion, size: number | null, title: string | null = null): string {
  const frame = composeFrame(vol, motionPose(motion, vol.seed, 0, true), agentColor(color).palette, size);
  return frameSvg(frame, title);
}

export interface AgentAvatarProps {
  agent: { color?: string | null };
  size?: AvatarSize;
  live?: boolean;
  state?: AvatarState;
  still?: boolean;
  class?: string;
}

// An agent's animated character. The static picture shows at once; a live canvas takes
// over at its first frame. `still` keeps the static picture and never animates.
export function AgentAvatar({ agent, size = "sm", live, state, still, class: cls }: AgentAvatarProps) {
  const id = colorId(agent.color);
  const px = AVATAR_PX[size];
  const motion = avatarMotion(state, live);
  const def = avatarDefinition(id);
  const [, prepared] = useState(0);
  const vol = cachedVolume(def);
  useEffect(() => (vol ? undefined : prepareSoon(def, () => prepared((n) => n + 1))), [def, vol]);
  const svg = useMemo(() => (vol ? stillSvg(vol, id, motion, px) : ""), [vol, id, motion, px]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const renderer = useRef<LiveAvatar | null>(null);
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    if (still || !svg || !canvas.current) return;
    const r = new LiveAvatar(canvas.current, { color: id, motion, px }, () => setDrawn(true));
    renderer.current = r;
    return () => {
      r.destroy();
      renderer.current = null;
      setDrawn(false);
    };
    // The renderer lives as long as the avatar is live; its inputs change in place below.
  }, [still, !svg]);

  useEffect(() => {
    renderer.current?.update({ color: id, motion, px });
  }, [id, motion, px]);

  return (
    <span
      class={cls ? `vt-avatar ${cls}` : "vt-avatar"}
      data-avatar={id}
      data-motion={motion}
      aria-hidden="true"
      style={{ width: px, height: px }}
    >
      {(!drawn || still) && svg && <span class="vt-avatar-still" dangerouslySetInnerHTML={{ __html: svg }} />}
      {!still && svg && <canvas ref={canvas} class="vt-avatar-live" />}
    </span>
  );
}

// Stand-in for the animated character: a disc in the agent's body colour at the right size.
// The props are the character's; the drawing comes with the avatar renderer.
export type AvatarSize = "xs" | "sm" | "row" | "md" | "lg" | "hero" | "xl";
export type AvatarState = "idle" | "thinking" | "speaking";

export const AVATAR_PX: Record<AvatarSize, number> = { xs: 22, sm: 24, row: 30, md: 42, lg: 68, hero: 112, xl: 144 };

const BODY: Record<string, string> = {
  indigo: "#6F8C9C",
  teal: "#8FA89A",
  amber: "#B98C79",
  violet: "#8A7899",
  emerald: "#868C6C",
  rose: "#A37A84",
  slate: "#5E636D",
  sky: "#9C948B",
};

export function colorId(color: string | null | undefined): string {
  return color && color in BODY ? color : "indigo";
}

export interface AgentAvatarProps {
  agent: { color?: string | null };
  size?: AvatarSize;
  live?: boolean;
  state?: AvatarState;
  still?: boolean;
  class?: string;
}

export function AgentAvatar({ agent, size = "sm", class: cls }: AgentAvatarProps) {
  const id = colorId(agent.color);
  const px = AVATAR_PX[size];
  return (
    <span
      class={cls ? `vt-avatar ${cls}` : "vt-avatar"}
      data-avatar={id}
      aria-hidden="true"
      style={{ display: "inline-block", flex: "none", width: px, height: px, borderRadius: "50%", background: BODY[id] }}
    />
  );
}

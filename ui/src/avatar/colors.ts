// The eight agent colours: each picks a character, its body colour and a palette.
export interface AgentColor {
  id: string;
  shape: string;
  body: string;
  palette: readonly [dark: string, mid: string, light: string];
}

export const AGENT_COLORS: readonly AgentColor[] = [
  { id: "indigo", shape: "robot", body: "#6F8C9C", palette: ["#2F4A5A", "#6F8C9C", "#BFCCD4"] },
  { id: "teal", shape: "turtle", body: "#8FA89A", palette: ["#4F6B5E", "#8FA89A", "#CFD8D1"] },
  { id: "amber", shape: "fox", body: "#B98C79", palette: ["#7E4F40", "#B98C79", "#E2CFC5"] },
  { id: "violet", shape: "octopus", body: "#8A7899", palette: ["#4A3B57", "#8A7899", "#D2C8DB"] },
  { id: "emerald", shape: "sprout", body: "#868C6C", palette: ["#454D33", "#868C6C", "#CFD1BF"] },
  { id: "rose", shape: "bunny", body: "#A37A84", palette: ["#653C47", "#A37A84", "#DDC9CE"] },
  { id: "slate", shape: "whale", body: "#5E636D", palette: ["#1F2126", "#5E636D", "#8E929A"] },
  { id: "sky", shape: "cloud", body: "#9C948B", palette: ["#5E5750", "#9C948B", "#D6D0C8"] },
];

export const EYE_COLOR = "#151515";

// An unlisted or missing colour id counts as indigo.
export function agentColor(color: string | null | undefined): AgentColor {
  return AGENT_COLORS.find((c) => c.id === color) ?? AGENT_COLORS[0]!;
}

export function colorId(color: string | null | undefined): string {
  return agentColor(color).id;
}

// Pure rules of the Cloud screen: state tones, bot locations, the move's bot offer and the
// waiting for one operation of the hosted copy.

export interface CloudOp {
  id: string;
  status: string;
  error?: string | null;
}

export interface CloudBot {
  platform: string;
  fingerprint: string;
  location: string;
}

export interface CloudInstance {
  state: string;
  running?: boolean;
  healthy?: boolean;
  desiredPower?: string;
  diskBytes?: number;
  egressBytesMonth?: number;
  lastHeartbeatAt?: string | null;
  runtimeVersion?: string | null;
  graceUntil?: string;
  hasExport?: boolean;
  ops?: CloudOp[];
}

export interface CloudServer {
  instance?: CloudInstance | null;
  subscription?: { cancelAtPeriodEnd?: boolean; currentPeriodEnd?: string } | null;
  limits?: { memBytes?: number; diskBytes?: number; egressBytesMonth?: number };
  available?: boolean;
  priceUsd?: number;
  planIncluded?: boolean;
  entitlement?: string;
  bots?: CloudBot[];
}

export interface CloudStatus {
  server: CloudServer | null;
  localBots: Record<string, string>;
}

export type Tone = "accent" | "success" | "neutral" | "danger";

const TONES: Record<string, Tone> = {
  provisioning: "accent",
  running: "success",
  stopped: "neutral",
  past_due: "accent",
  suspended_billing: "danger",
  suspended_abuse: "danger",
  stopped_grace: "danger",
};

export function stateTone(state: string): Tone {
  if (state.startsWith("suspended")) return "danger";
  return TONES[state] ?? "neutral";
}

export const MOVE_BOTS = ["telegram", "discord"] as const;

export function botLocation(status: CloudStatus, platform: string): "cloud" | "desktop" {
  const fp = status.localBots[platform];
  if (!fp) return "desktop";
  const hit = (status.server?.bots ?? []).some(
    (b) => b.platform === platform && b.fingerprint === fp && b.location === "cloud",
  );
  return hit ? "cloud" : "desktop";
}

// The bots offered for a move, and whether each starts chosen.
export function offeredBots(status: CloudStatus): { platform: string; chosen: boolean }[] {
  return MOVE_BOTS.filter((p) => status.localBots[p]).map((p) => ({
    platform: p,
    chosen: botLocation(status, p) !== "cloud",
  }));
}

export function timeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export class CloudOpError extends Error {
  constructor(
    public code: string,
    message: string,
  ) {
    super(message);
  }
}

// Polls the status until the operation is done; fails on its error or after 10 minutes.
export async function waitForCloudOp(
  id: string,
  status: () => Promise<CloudStatus>,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => number = Date.now,
): Promise<CloudStatus> {
  const deadline = now() + 10 * 60_000;
  for (;;) {
    const s = await status();
    const op = (s.server?.instance?.ops ?? []).find((o) => o.id === id);
    if (op?.status === "done") return s;
    if (op?.status === "error")
      throw new CloudOpError("CLOUD_OP_FAILED", op.error || "The cloud agent could not finish this step");
    if (now() > deadline) throw new CloudOpError("CLOUD_OP_TIMEOUT", "The cloud agent did not answer in time");
    await sleep(3000);
  }
}

// What a pull-back left out or changed: an agent or schedule this computer's rules refuse,
// or a working folder that is not here.
export interface LeftOut {
  what: "agent" | "schedule" | "skill" | "knowledge" | "workdir";
  of: string | null;
  id: string;
  name: string;
  folder: string | null;
  reason: string;
}

export interface PullBackAnswer {
  memoriesAdded: number;
  skillsWritten: number;
  schedules: number;
  leftOut?: unknown;
}

// The entries of the answer that read as left-out items, in order.
export function leftOutOf(answer: PullBackAnswer | null | undefined): LeftOut[] {
  const list = answer?.leftOut;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (l): l is LeftOut =>
      !!l &&
      typeof l === "object" &&
      ["agent", "schedule", "skill", "knowledge", "workdir"].includes((l as LeftOut).what) &&
      typeof (l as LeftOut).name === "string" &&
      typeof (l as LeftOut).reason === "string",
  );
}

// The text of one item.
export function leftOutKey(l: LeftOut): string {
  if (l.what === "agent") return "cloud.leftOutAgent";
  if (l.what === "schedule") return "cloud.leftOutSchedule";
  if (l.what === "skill") return "cloud.leftOutSkill";
  if (l.what === "knowledge") return "cloud.leftOutKnowledge";
  return "cloud.leftOutFolder";
}

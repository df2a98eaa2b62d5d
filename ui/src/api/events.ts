import { listen, type Unlisten } from "../shell";
import type { AgentEventEnvelope, GatewayStatus } from "./types";

type Handler<T> = (payload: T) => void;

const on =
  <T>(name: string) =>
  (handler: Handler<T>): Promise<Unlisten> =>
    listen<T>(name, handler);

export const onAgentEvent = on<AgentEventEnvelope>("agent-event");
export const onBgProcessesChanged = on<unknown>("bg-processes-changed");
export const onMonitorUpdated = on<unknown>("monitor-updated");
export const onGatewayStatus = on<GatewayStatus>("gateway-status");
export const onGatewayPaired = on<{ platform: string; user: unknown }>("gateway-paired");
export const onSignalSetup = on<{ stage: string; percent: number; text: string }>("signal-setup");
export const onCliSetup = on<{ cli: string; account: string; step: string; kind: string; text: string }>(
  "cli-setup",
);
export const onRemoteControl = on<unknown>("remote-control");
export const onAuthExpired = on<unknown>("auth-expired");
export const onUpdateProgress = on<{ received: number; total: number }>("update-progress");

// Window events of the page itself.
export const SIGN_IN_EVENT = "agent-open-sign-in";
export const SUGGEST_EVENT = "agent-suggest";

export function openSignIn(): void {
  window.dispatchEvent(new CustomEvent(SIGN_IN_EVENT));
}

export function suggest(text: string): void {
  window.dispatchEvent(new CustomEvent(SUGGEST_EVENT, { detail: text }));
}

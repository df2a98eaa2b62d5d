// Records as the command channel carries them (camelCase keys). Only the fields that the
// front end reads are typed; the rest pass through untouched.

export interface AppInfo {
  version: string;
  os: string;
  dataDir: string;
  workspace: string;
  [k: string]: unknown;
}

export type AppConfig = Record<string, unknown>;

export interface Session {
  id: string;
  title: string;
  agentId?: string | null;
  updatedAt?: number;
  createdAt?: number;
  origin?: string;
  [k: string]: unknown;
}

export interface Agent {
  id: string;
  name: string;
  color?: string;
  [k: string]: unknown;
}

export interface Message {
  id: number;
  role: string;
  content: string;
  payload: unknown;
  createdAt: number;
  agentId?: string | null;
}

export interface Attachment {
  name: string;
  path: string;
  [k: string]: unknown;
}

export interface User {
  id: string;
  email: string;
  name?: string | null;
  profileImageThumbnail?: string | null;
  [k: string]: unknown;
}

export interface CallbackPage {
  successTitle: string;
  successBody: string;
  errorTitle: string;
  errorBody: string;
}

export interface GatewayStatus {
  platform: string;
  running: boolean;
  username: string | null;
  error: string | null;
}

export interface UpdateInfo {
  current: string;
  latest: string;
  available: boolean;
  automatic: boolean;
  ready: boolean;
  [k: string]: unknown;
}

export interface BgProcess {
  id: string | number;
  command: string;
  sessionId: string | null;
  cwd: string;
  startedAt: number;
  running: boolean;
  exitCode: number | null;
  endedAt: number | null;
}

export interface AgentEventEnvelope {
  sessionId: string;
  agentId?: string | null;
  event: { type: string; [k: string]: unknown };
}

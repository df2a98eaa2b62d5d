import { invoke } from "../shell";
import type {
  Agent,
  AppConfig,
  AppInfo,
  Attachment,
  BgProcess,
  CallbackPage,
  GatewayStatus,
  Message,
  Session,
  User,
} from "./types";

type Obj = Record<string, unknown>;
type Id = string | number;

// One method per back-end command, sending exactly the keys the command reads. Optional
// values go out as null, never left out. Nothing is retried or caught here.
const call = <T = unknown>(cmd: string, args: Obj = {}) => invoke<T>(cmd, args);

export const commands = {
  // application, settings and secrets
  appInfo: () => call<AppInfo>("app_info"),
  configGet: () => call<AppConfig>("config_get"),
  configSet: (config: AppConfig) => call<AppConfig>("config_set", { config }),
  secretStatus: () => call<Record<string, boolean>>("secret_status"),
  secretSet: (name: string, value: string) => call<null>("secret_set", { name, value }),
  secretDelete: (name: string) => call<null>("secret_delete", { name }),

  // engines and coding CLIs
  enginesStatus: () => call<Obj>("engines_status"),
  providerModels: (provider: string) => call("provider_models", { provider }),
  cliSetup: (cli: string, step: string, account: string | null = null) =>
    call("cli_setup", { cli, step, account }),
  cliSetupInput: (cli: string, text: string) => call("cli_setup_input", { cli, text }),
  cliSetupCancel: (cli: string) => call("cli_setup_cancel", { cli }),
  cliAccountAdd: (cli: string, label: string) => call("cli_account_add", { cli, label }),
  cliAccountRemove: (cli: string, id: string) => call("cli_account_remove", { cli, id }),
  cliAccountUse: (cli: string, id: string) => call("cli_account_use", { cli, id }),
  cliAccountReset: (cli: string, id: string) => call("cli_account_reset", { cli, id }),

  // sessions and messages
  sessions: () => call<Session[]>("sessions_list"),
  sessionCreate: (input: Obj) => call<Session>("session_create", { input }),
  sessionUpdate: (id: string, input: Obj) => call<Session>("session_update", { id, input }),
  sessionDelete: (id: string) => call<null>("session_delete", { id }),
  messages: (id: string) => call<Message[]>("session_messages", { id }),
  sessionRewind: (id: string, messageId: number) =>
    call<{ prompt: string; files: { restored: string[]; skipped: [string, string][] } }>(
      "session_rewind",
      { id, messageId },
    ),
  sessionFork: (id: string, messageId: number, title: string) =>
    call<{ session: Session; prompt: string }>("session_fork", { id, messageId, title }),
  search: (query: string) => call("session_search", { query }),

  // runs, approvals and attachments
  send: (sessionId: string, prompt: string, agents: string[] = [], attachments: Attachment[] = []) =>
    call<null>("run_send", { sessionId, prompt, agents, attachments }),
  cancel: (sessionId: string) => call<null>("run_cancel", { sessionId }),
  running: () => call<string[]>("run_list"),
  answerApproval: (approvalId: string, approved: boolean) =>
    call<boolean>("approval_answer", { approvalId, approved }),
  attachmentsAdd: (paths: string[]) => call<Attachment[]>("attachments_add", { paths }),
  attachmentsPaste: (name: string, data: string) =>
    call<Attachment>("attachments_paste", { name, data }),
  mediaRead: (path: string) => call("media_read", { path }),

  // background processes
  bgList: () => call<BgProcess[]>("bg_list"),
  bgOutput: (id: Id) => call("bg_output", { id }),
  bgKill: (id: Id) => call("bg_kill", { id }),
  bgDismiss: (id: Id) => call("bg_dismiss", { id }),

  // agents
  agents: () => call<Agent[]>("agents_list"),
  agentSave: (id: string | null, input: Obj) => call<Agent>("agent_save", { id, input }),
  agentDelete: (id: string) => call<null>("agent_delete", { id }),
  agentReorder: (ids: string[]) => call<Agent[]>("agent_reorder", { ids }),
  agentDocs: (id: string) => call("agent_docs", { id }),
  agentDocsAdd: (id: string, paths: string[]) => call("agent_docs_add", { id, paths }),
  agentDocRemove: (id: string, kind: string, name: string) =>
    call("agent_doc_remove", { id, kind, name }),
  agentOpenFolder: (id: string, kind: string) => call("agent_open_folder", { id, kind }),

  // memory and skills
  memories: () => call("memories_list"),
  memorySave: (id: number | null, target: string, content: string) =>
    call("memory_save", { id, target, content }),
  memoryDelete: (id: number) => call("memory_delete", { id }),
  skills: () => call("skills_list"),
  skillGet: (name: string) => call("skill_get", { name }),
  skillSave: (name: string, description: string, body: string) =>
    call("skill_save", { name, description, body }),
  skillDelete: (name: string) => call("skill_delete", { name }),
  gallerySkills: (
    q: string | null = null,
    category: string | null = null,
    sort: string | null = null,
    cursor: string | null = null,
  ) => call("gallery_skills", { q, category, sort, cursor }),
  gallerySkill: (slug: string) => call("gallery_skill", { slug }),

  // schedules, kits, weekly report and task monitor
  schedules: () => call("schedules_list"),
  scheduleSave: (input: Obj) => call("schedule_save", { input }),
  scheduleDelete: (id: string) => call("schedule_delete", { id }),
  scheduleRunNow: (id: string) => call("schedule_run_now", { id }),
  kits: () => call("kits_catalog"),
  kitActivate: (input: Obj) => call("kit_activate", { input }),
  weeklyReport: () => call("weekly_report_get"),
  weeklyReportSet: (enabled: boolean) => call("weekly_report_set", { enabled }),
  weeklyReportStrings: (strings: Record<string, string>) =>
    call("weekly_report_strings", { strings }),
  monitorTimeline: (windowMin: number) => call("monitor_timeline", { windowMin }),
  monitorTask: (id: string) => call("monitor_task", { id }),

  // account and sign-in
  authRestore: () => call<User | null>("auth_restore"),
  login: (email: string, password: string) => call<User>("auth_login", { email, password }),
  providerLogin: (provider: string, page: CallbackPage) =>
    call<User>("auth_provider_login", { provider, page }),
  providerCancel: () => call("auth_provider_cancel"),
  logout: () => call<null>("auth_logout"),
  account: () => call<Obj>("account_summary"),
  avatarGet: () => call("avatar_get"),
  avatarUpdate: (spec: string | null, source: string | null) =>
    call("avatar_update", { spec, source }),

  // service connector and MCP servers
  connectorStatus: () => call<Obj>("connector_status"),
  connectorConnect: (page: CallbackPage) => call("connector_connect", { page }),
  connectorCancel: () => call("connector_cancel"),
  connectorDisconnect: () => call("connector_disconnect"),
  mcpServerSave: (server: Obj, original: string | null = null, token: string | null = null) =>
    call("mcp_server_save", { server, original, token }),
  mcpServerDelete: (name: string) => call("mcp_server_delete", { name }),
  mcpServerHasToken: (name: string) => call<boolean>("mcp_server_has_token", { name }),
  mcpServerTest: (name: string) => call("mcp_server_test", { name }),
  mcpSplitArgs: (line: string) => call<string[]>("mcp_split_args", { line }),

  // remote control
  remoteControlStatus: () => call("remote_control_status"),
  remoteControlSet: (enabled: boolean) => call("remote_control_set", { enabled }),
  remoteControlProfileSet: (name: string, note: string) =>
    call("remote_control_profile_set", { name, note }),

  // chat bots, e-mail gateway and Signal
  botStatus: () => call<GatewayStatus[]>("bot_status"),
  botSetToken: (platform: string, token: string) => call("bot_set_token", { platform, token }),
  botClearToken: (platform: string) => call("bot_clear_token", { platform }),
  botStart: (platform: string) => call("bot_start", { platform }),
  botStop: (platform: string) => call("bot_stop", { platform }),
  botPairingCode: (platform: string) => call("bot_pairing_code", { platform }),
  botAllowed: () => call("bot_allowed"),
  botRemoveUser: (platform: string, userId: string) =>
    call("bot_remove_user", { platform, userId }),
  botChats: () => call("bot_chats"),
  slackSetTokens: (botToken: string, appToken: string) =>
    call("slack_set_tokens", { botToken, appToken }),
  emailSetAccount: (server: Obj, password: string) =>
    call("email_set_account", { server, password }),
  emailUseAccount: (accountId: string) => call("email_use_account", { accountId }),
  signalStatus: () => call("signal_status"),
  signalInstall: () => call("signal_install"),
  signalLinkStart: () => call("signal_link_start"),
  signalLinkFinish: (uri: string) => call("signal_link_finish", { uri }),
  signalUnlink: () => call("signal_unlink"),

  // mail accounts
  mailAccounts: () => call("mail_accounts_status"),
  mailAccountConnect: (provider: string, page: CallbackPage) =>
    call("mail_account_connect", { provider, page }),
  mailAccountCancel: () => call("mail_account_cancel"),
  mailAccountRemove: (id: string) => call("mail_account_remove", { id }),

  // tools and computer use
  toolsStatus: () => call("tools_status"),
  toolTest: (kind: string, text: string | null = null) => call("tool_test", { kind, text }),
  computerStop: () => call("computer_stop"),
  computerOpenPermission: (kind: string) => call("computer_open_permission", { kind }),

  // cloud
  cloudStatus: () => call("cloud_status"),
  cloudCheckout: () => call("cloud_checkout"),
  cloudActivate: () => call("cloud_activate"),
  cloudPortal: () => call("cloud_portal"),
  cloudMove: (input: { selection: Record<string, boolean>; bots: string[]; timezone: string }) =>
    call("cloud_move", { input }),
  cloudPower: (action: string) => call("cloud_power", { action }),
  cloudLogs: (after: number) => call("cloud_logs", { after }),
  cloudSetBot: (platform: string, location: string) =>
    call("cloud_set_bot", { platform, location }),
  cloudRequestExport: () => call("cloud_request_export"),
  cloudPullBack: () => call("cloud_pull_back"),
  cloudSaveExport: (path: string) => call("cloud_save_export", { path }),
};

export type CommandClient = typeof commands;

// The updater's commands go out from the update store, not through the client.
export const updateCommands = {
  check: () => call("update_check"),
  download: () => call("update_download"),
  install: () => call("update_install"),
};

// English: built into the main bundle; the fallback of every other language.
import chat from "./chat/en";
import running from "./running/en";
import details from "./details/en";
import origin from "./origin/en";
import agents from "./agents/en";
import character from "./character/en";
import engine from "./engine/en";
import mode from "./mode/en";
import memory from "./memory/en";
import skills from "./skills/en";
import settings from "./settings/en";
import provider from "./provider/en";
import tools from "./tools/en";
import mcp from "./mcp/en";
import schedules from "./schedules/en";
import weekday from "./weekday/en";
import setup from "./setup/en";
import signin from "./signin/en";
import clis from "./clis/en";
import office from "./office/en";
import kits from "./kits/en";
import weekly from "./weekly/en";
import welcome from "./welcome/en";
import monitor from "./monitor/en";
import bots from "./bots/en";
import messengers from "./messengers/en";
import phone from "./phone/en";
import mailAccounts from "./mailAccounts/en";
import cloud from "./cloud/en";
import remote from "./remote/en";

const en = {
  app: {
    name: "Vantrel",
    tagline: "Personal agents on your own computer",
  },
  nav: {
    menu: "Menu",
    chat: "Chat",
    office: "Office",
    memory: "Memory",
    kits: "Kits",
    skills: "Skills",
    schedules: "Schedules",
    bots: "Bots",
    cloud: "Cloud",
    settings: "Settings",
    agent: "Agent",
    running: "Running",
    account: "Account",
    sessions: "Conversations",
    today: "Today",
    yesterday: "Yesterday",
    week: "Previous 7 days",
    older: "Older",
    noSessions: "No conversations yet",
    noResults: "No matches",
    botsRunning: "{{names}} bot running",
    creditsShort: "{{credits}} cr",
    agents: "Agents",
    addAgent: "Add",
    newSession: "New session",
    search: "Search conversations",
    delete: "Delete conversation",
    deleteConfirm: "Delete this conversation? This cannot be undone.",
  },
  account: {
    ...signin,
    signIn: "Sign in",
    expired: "Your Quorvane session expired. Sign in again to use credits.",
    browserDoneTitle: "Signed in",
    browserDoneBody: "You can close this tab and go back to Vantrel.",
    browserErrorTitle: "Sign-in failed",
    browserErrorBody: "Go back to Vantrel and try again.",
    signInUnavailable: "Signing in is not available in this build yet.",
    cancel: "Cancel",
  },
  update: {
    checkFailed: "Couldn't check for updates.",
    off: "Updates are off in this build. New versions come from where you got this copy of Vantrel.",
    packaged: "Vantrel can't update itself here. Install the new version the way you installed this one, for example with your package manager.",
    upToDate: "You're on the latest version.",
    failed: "The update could not be installed. Try again, or download it from the Vantrel website.",
    downloading: "Downloading… {{percent}}%",
    available: "Version {{version}} is available",
    installing: "Installing. The app will restart.",
    hint: "Running tasks stop while the app restarts.",
    install: "Update now",
    download: "Download update",
    checking: "Checking…",
    check: "Check for updates",
    downloadFailed: "Download failed: {{reason}}",
    verifyFailed: "The downloaded file did not match the release.",
  },
  // The page in a browser tab: the program it came from is gone or was started again.
  connection: {
    downTitle: "Vantrel is not running",
    downBody: "Start it again where you started it before, then open the new address it prints in a new tab. What you typed stays only in this tab: copy what you need from here into the new one.",
    down: "Vantrel is not running. Start it again, then open the new address it prints.",
    restartingTitle: "Vantrel is restarting to finish the update",
    restartingBody: "It prints a new address where it was started. Open that address to go on.",
    replacedTitle: "Vantrel was started again",
    updatedTitle: "Vantrel restarted with the new version",
    replacedBody: "This tab belongs to the earlier start. A new address was printed where Vantrel was started: open that one.",
    replaced: "Vantrel was started again. Open the new address it printed where it was started.",
    stalledTitle: "Vantrel does not answer this tab",
    stalledBody: "Its requests are waiting and none has been answered. If many tabs of Vantrel are open in this browser, close some of them; this tab goes on by itself once Vantrel answers.",
  },
  // The page in a browser tab standing in for the window's dialogs.
  tab: {
    tooLarge: "{{name}} is larger than {{mb}} MB",
    folderTitle: "Choose a folder",
    folderBody: "Type the path of a folder on the computer where Vantrel runs.",
    folderPlaceholder: "/home/you/project",
    folderChoose: "Use this folder",
    folderNotAbsolute: "Type the whole path, starting with / (or ~ for your home folder).",
    folderNotFound: "There is no folder at {{path}}.",
    notAFolder: "{{path}} is a file, not a folder.",
    pageBlocked: "The browser kept a page from opening.",
    openPage: "Open {{host}}",
    openFolderFailed: "The folder could not be opened here. It is at {{path}} on the computer where Vantrel runs.",
  },
  computer: {
    operating: "Agent is controlling",
    stop: "Stop",
  },
  common: {
    close: "Close",
    confirm: "Confirm",
    loading: "Loading…",
    optional: "Optional",
    notAvailable: "Not available yet",
    notAvailableHint: "This part of Vantrel is not included in this build yet.",
  },
  errors: {
    BUSY: "This conversation is still running.",
    NOT_SIGNED_IN: "Sign in to Quorvane first.",
    SIGN_IN_REQUIRED: "Sign in to Quorvane to use this.",
    INVALID_CREDENTIALS: "Wrong email or password.",
    INSUFFICIENT_TOKENS: "Not enough Quorvane credits.",
    TOKEN_CHECK_UNAVAILABLE: "Could not check your credits. Try again shortly.",
    CLAUDE_NOT_INSTALLED: "Claude Code is not installed. See Settings > Engines.",
    CODEX_NOT_INSTALLED: "The Codex CLI is not installed. See Settings > Engines.",
    API_KEY_REQUIRED: "Add an API key in Settings > Engines.",
    MODEL_REQUIRED: "Set a model name in Settings > Engines.",
    INVALID_API_KEY: "The API key was rejected.",
    NETWORK_ERROR: "Network error. Check your connection.",
    INVALID_BOT_TOKEN: "That bot token did not work.",
    KEYCHAIN_UNAVAILABLE: "Could not save to the system keychain.",
    SIGN_IN_CANCELLED: "Sign-in was cancelled.",
    SIGN_IN_TIMEOUT: "Sign-in took too long.",
    CONNECTOR_EXPIRED: "The Quorvane connection expired. Connect again in Settings.",
    VALIDATION_ERROR: "Check the highlighted values.",
    CLI_AUTH:
      "Claude Code is not signed in. Open a terminal, run `claude`, and sign in with your Claude plan.",
    CODEX_AUTH: "Codex is not signed in. Open a terminal and run `codex login`.",
    CLI_FAILED: "The engine stopped with an error. Details are below.",
    MCP_SERVER_FAILED: "An MCP server could not be reached.",
    LOCAL_SERVER_DOWN: "The local model server is not running. Open the app and try again.",
    NO_AGENT: "Create an agent first.",
    NO_ENGINE: "This agent has no engine. Add one in the agent's settings.",
    NO_ENGINE_READY: "None of this agent's engines could answer. Check its engine priority.",
    CLI_LIMIT:
      "This account hit its usage limit. Add another account in Settings > Engines to continue automatically.",
    NO_CLI_ACCOUNT:
      "Every account for this CLI is turned off or not signed in. Check Settings > Engines.",
    TOO_MANY_ACCOUNTS: "You can add up to 10 accounts per CLI.",
    STEP_LIMIT: 'Stopped after 40 steps before finishing. Send "continue" to keep going.',
    USER_INTERRUPTED: "You stopped the agent controlling the computer.",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default en;
export type English = typeof en;

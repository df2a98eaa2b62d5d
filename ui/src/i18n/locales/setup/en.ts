// Making an engine ready where the user stands: installing and signing in to a coding CLI.
const setup = {
  connected: "Connected. You can start a conversation.",
  servicesTitle: "Connect Quorvane services",
  servicesBody: "The agent can then use Quorvane services (documents, storage, slides, calendar, Velm images and more). Your browser opens once to approve.",
  waitingBrowser: "Approve the sign-in in your browser…",
  openSignIn: "Browser didn't open? Open the sign-in page",
  codeHint: "If the page shows a code instead, paste it here.",
  codePlaceholder: "Code from the sign-in page",
  submitCode: "Submit",
  cancel: "Cancel",
  installNotFound:
    "Installation finished but the app could not find the program. Click Check again, or set its path in Settings.",
  openai: "Another OpenAI-compatible server? Set its address and model in Settings",
  quorvane: {
    body: "Sign in to Quorvane and pay per use with credits. After signing in, one more click connects Quorvane services.",
  },
  anthropic: {
    body: "Paste an API key from the Anthropic Console. It is stored in your system keychain.",
  },
  claude: {
    installing: "Installing Claude Code…",
    approveHint: "Sign in with the Claude account that has your Pro or Max plan, then come back here.",
    installAndConnect: "Install and sign in with Claude",
    connect: "Sign in with Claude",
    installNote:
      "Installs the official Claude Code from npm into your user folder. Node.js is required; no admin rights needed.",
  },
  codex: {
    installing: "Installing the Codex CLI…",
    approveHint: "Sign in with the ChatGPT account that has your plan, then come back here.",
    installAndConnect: "Install and sign in with ChatGPT",
    connect: "Sign in with ChatGPT",
    installNote:
      "Installs the official Codex CLI from OpenAI with npm into your user folder. Node.js is required; no admin rights needed.",
  },
  opencode: {
    installing: "Installing OpenCode…",
    installAndConnect: "Install OpenCode",
    connect: "Install OpenCode",
    installNote: "Installs the official OpenCode CLI from npm into your user folder, so Node.js is required.",
  },
  recheck: "Check again",
};

export default setup;

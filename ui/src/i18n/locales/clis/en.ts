// The coding-CLI cards of Settings > Engines and their accounts (part of the settings keys).
const clis = {
  claudeTitle: "Claude subscription (Claude Code)",
  claudeBody:
    "Install Claude Code and run `claude` once in a terminal to sign in with your Claude plan. Vantrel then runs it for you.",
  codexTitle: "Codex subscription (Codex CLI)",
  codexBody: "Install the Codex CLI and run `codex login` once to sign in with ChatGPT.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody:
    "Install the OpenCode CLI. It answers with free OpenCode Zen models right away; to use your own providers (Anthropic, OpenAI, Z.AI and more), run `opencode auth login` in a terminal.",
  installed: "Installed {{version}}",
  notFound: "Not found",
  signedIn: "Signed in",
  installGuide: "Install guide",
  accounts: {
    title: "Accounts and priority",
    intro:
      "Add more accounts for this CLI. The agent uses them from the top down, and when one hits its usage limit it continues the same reply with the next one.",
    defaultName: "Default account",
    nextUp: 'Next replies use "{{name}}".',
    noneUsable: "No account can answer right now. Sign in or turn an account on.",
    labelPlaceholder: "Account name (e.g. Work)",
    active: "In use",
    defaultBadge: "Your usual sign-in",
    limitedUntil: "Limit until {{time}}",
    skippedUntil: "Sign-in failed, skipped until {{time}}",
    retry: "Try again",
    useNow: "Use this account",
    enabled: "Use this account",
    moveUp: "Move up",
    moveDown: "Move down",
    signIn: "Sign in to this account",
    add: "Add account",
    removeConfirm: 'Remove "{{name}}"? Its sign-in on this computer is deleted too.',
    note: "Add only accounts you own. Each provider sets its own rules on using several accounts, so check their terms.",
  },
};

export default clis;

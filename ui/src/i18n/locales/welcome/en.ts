// The Welcome screen of a first start.
const welcome = {
  title: "What should your assistant take care of?",
  intro: "Pick a job and it runs on schedule: on this computer, in your mail and calendar, and in Quorvane services. You can change or stop it any time.",
  start: "Start this",
  signInFirst: "Sign in to continue",
  assistantDescription: "Runs your work kits and answers you on your messengers.",
  safetyTitle: "It asks before anything you cannot undo",
  safetyAsks: "Terminal commands and deletions wait for your approval, and runs while you are away skip those steps.",
  safetySecrets: "It never types passwords or card numbers into web pages.",
  safetyUndo: "Rewinding a conversation also restores files it changed with its file tools.",
  advancedIntro: "Developer or want to use your own Claude Code, Codex, API key or local model?",
  advanced: "Set it up myself",
};

export default welcome;

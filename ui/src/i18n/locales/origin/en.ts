// Where a conversation came from.
const origin = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "Email",
  cron: "Schedule",
  remote: "Remote",
};

export default origin;

// Where a conversation came from.
const origin = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "Email",
  cron: "Schedule",
  desktop: "Desktop",
  remote: "Remote",
};

export default origin;

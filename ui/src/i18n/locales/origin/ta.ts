import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "மின்னஞ்சல்",
  cron: "அட்டவணை",
  desktop: "டெஸ்க்டாப்",
  remote: "தொலைநிலை",
};

export default origin;

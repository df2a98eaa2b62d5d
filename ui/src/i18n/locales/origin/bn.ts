import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ইমেল",
  cron: "সময়সূচি",
  desktop: "ডেস্কটপ",
  remote: "রিমোট",
};

export default origin;

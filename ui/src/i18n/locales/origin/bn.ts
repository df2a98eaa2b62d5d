import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ইমেল",
  cron: "সময়সূচি",
  remote: "রিমোট",
  desktop: "ডেস্কটপ",
};

export default origin;

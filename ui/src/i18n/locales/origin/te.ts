import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ఇమెయిల్",
  cron: "షెడ్యూల్",
  remote: "రిమోట్",
};

export default origin;

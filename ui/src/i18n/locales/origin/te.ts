import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ఇమెయిల్",
  cron: "షెడ్యూల్",
  desktop: "డెస్క్‌టాప్",
  remote: "రిమోట్",
};

export default origin;

import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "E-mail",
  cron: "Planification",
  desktop: "Bureau",
  remote: "À distance",
};

export default origin;

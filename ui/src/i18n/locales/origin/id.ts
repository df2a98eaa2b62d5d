import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "Email",
  cron: "Jadwal",
  desktop: "Desktop",
  remote: "Jarak jauh",
};

export default origin;

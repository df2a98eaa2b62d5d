import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "อีเมล",
  cron: "กำหนดการ",
  desktop: "เดสก์ท็อป",
  remote: "ระยะไกล",
};

export default origin;

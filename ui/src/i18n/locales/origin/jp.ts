import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "メール",
  cron: "スケジュール",
  desktop: "デスクトップ",
  remote: "リモート",
};

export default origin;

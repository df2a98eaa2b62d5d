import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "이메일",
  cron: "예약 작업",
};

export default origin;

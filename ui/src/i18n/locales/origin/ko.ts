import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "이메일",
  cron: "예약 작업",
  desktop: "데스크톱",
  remote: "원격",
};

export default origin;

import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ईमेल",
  cron: "वेळापत्रक",
  desktop: "डेस्कटॉप",
  remote: "रिमोट",
};

export default origin;

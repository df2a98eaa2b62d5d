import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ईमेल",
  cron: "वेळापत्रक",
  remote: "रिमोट",
  desktop: "डेस्कटॉप",
};

export default origin;

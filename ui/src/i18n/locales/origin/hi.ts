import type { Shape } from "../../translate";
import type en from "./en";

const origin: Shape<typeof en> = {
  telegram: "Telegram",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  email: "ईमेल",
  cron: "शेड्यूल",
  desktop: "डेस्कटॉप",
  remote: "रिमोट",
};

export default origin;

import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "కొత్త సంభాషణ",
  emptyTitle: "ఒక సంభాషణ ప్రారంభించండి",
  approvalExpired: "ఆ అభ్యర్థన ఇక వేచి లేదు.",
  filesRestored: "{{count}} ఫైళ్లు పునరుద్ధరించబడ్డాయి",
  filesSkipped:
    "{{count}} ఫైళ్లు తర్వాత మారినందున లేదా పునరుద్ధరించలేకపోయినందున అలాగే ఉంచబడ్డాయి: {{names}}",
  forkTitle: "{{title}} (శాఖ)",
};

export default chat;

import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "ఈ వారం మీ సహాయకుడు చేసినవి ({{from}} నుండి {{to}})",
  done: "{{n}} పనులు పూర్తి",
  failed: "{{n}} విఫలం",
  runs: "షెడ్యూల్ చేసిన పని: {{list}}",
  bots: "మీ మెసెంజర్ల నుండి అభ్యర్థనలు: {{n}}",
  remote: "quorvane.kr నుండి ఆదేశాలు: {{n}}",
  services: "వాడినవి: {{list}}",
  footer: "ప్రతి పనిని చూడటానికి Vantrel తెరవండి.",
  toggle: "వారపు \"సహాయకుడు చేసినవి\" నివేదిక",
  toggleHint: "ఆ వారం తగినంత పని జరిగితే ప్రతి శుక్రవారం సాయంత్రం చిన్న సారాంశం మీ మెసెంజర్‌కు (లేదా నోటిఫికేషన్‌గా) వెళ్తుంది.",
};

export default weekly;

import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "సవరించే ముందు అడుగు",
  ask_hint: "ఫైల్ సవరణలు మరియు కమాండ్‌లు మీ ఆమోదం కోసం వేచి ఉంటాయి",
  ask_short: "ముందు అడుగు",
  acceptEdits: "ఫైళ్లను ఆటోమేటిక్‌గా సవరించు",
  acceptEdits_hint: "సవరణలు నడుస్తాయి; కమాండ్‌లు ఆమోదం కోసం వేచి ఉంటాయి",
  acceptEdits_short: "ఆటో ఫైల్ సవరణ",
  auto: "అన్నింటినీ ఆటోమేటిక్‌గా నడుపు",
  auto_hint: "సవరణలు, కమాండ్‌లు నడుస్తాయి; విధ్వంసక కమాండ్‌లు ఇంకా అడుగుతాయి",
  auto_short: "పూర్తిగా ఆటోమేటిక్",
};

export default mode;

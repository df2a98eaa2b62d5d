import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "संपादन से पहले पूछें",
  ask_hint: "फ़ाइल संपादन और कमांड आपकी स्वीकृति की प्रतीक्षा करते हैं",
  ask_short: "पहले पूछें",
  acceptEdits: "फ़ाइलें अपने आप संपादित करें",
  acceptEdits_hint: "संपादन चलते हैं; कमांड स्वीकृति की प्रतीक्षा करते हैं",
  acceptEdits_short: "स्वतः फ़ाइल संपादन",
  auto: "सब कुछ अपने आप चलाएँ",
  auto_hint: "संपादन और कमांड चलते हैं; विनाशकारी कमांड अब भी पूछते हैं",
  auto_short: "पूरी तरह स्वचालित",
};

export default mode;

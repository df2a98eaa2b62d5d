import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "इस हफ़्ते आपके असिस्टेंट ने क्या किया ({{from}} से {{to}})",
  done: "{{n}} काम पूरे",
  failed: "{{n}} विफल",
  runs: "शेड्यूल किया काम: {{list}}",
  bots: "आपके मैसेंजर से अनुरोध: {{n}}",
  remote: "quorvane.kr से आदेश: {{n}}",
  services: "इस्तेमाल किया: {{list}}",
  footer: "हर काम देखने के लिए Vantrel खोलें।",
  toggle: "साप्ताहिक \"असिस्टेंट ने क्या किया\" रिपोर्ट",
  toggleHint: "हर शुक्रवार शाम, हफ़्ते में पर्याप्त काम होने पर एक छोटा सार आपके मैसेंजर (या सूचना) पर जाता है।",
};

export default weekly;

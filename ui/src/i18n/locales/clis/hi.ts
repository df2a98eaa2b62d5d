import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude सदस्यता (Claude Code)",
  claudeBody: "Claude Code इंस्टॉल करें और अपने Claude प्लान से साइन इन करने के लिए टर्मिनल में एक बार `claude` चलाएँ। फिर Vantrel इसे आपके लिए चलाता है।",
  codexTitle: "Codex सदस्यता (Codex CLI)",
  codexBody: "Codex CLI इंस्टॉल करें और ChatGPT से साइन इन करने के लिए एक बार `codex login` चलाएँ।",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI इंस्टॉल करें। यह मुफ़्त OpenCode Zen मॉडलों से तुरंत जवाब देता है; अपने प्रदाता (Anthropic, OpenAI, Z.AI आदि) इस्तेमाल करने के लिए टर्मिनल में `opencode auth login` चलाएँ।",
  installed: "इंस्टॉल है {{version}}",
  notFound: "नहीं मिला",
  signedIn: "साइन इन है",
  installGuide: "इंस्टॉल गाइड",
  accounts: {
    title: "खाते और प्राथमिकता",
    intro: "इस CLI के लिए और खाते जोड़ें। एजेंट इन्हें ऊपर से नीचे इस्तेमाल करता है, और जब कोई खाता उपयोग सीमा पर पहुँचता है तो वही जवाब अगले खाते से जारी रखता है।",
    defaultName: "डिफ़ॉल्ट खाता",
    nextUp: "अगले जवाब \"{{name}}\" इस्तेमाल करेंगे।",
    noneUsable: "अभी कोई खाता जवाब नहीं दे सकता। साइन इन करें या कोई खाता चालू करें।",
    labelPlaceholder: "खाते का नाम (जैसे काम)",
    active: "उपयोग में",
    defaultBadge: "आपका सामान्य साइन-इन",
    limitedUntil: "{{time}} तक सीमा",
    skippedUntil: "साइन-इन विफल, {{time}} तक छोड़ा गया",
    retry: "फिर कोशिश करें",
    useNow: "यह खाता इस्तेमाल करें",
    enabled: "यह खाता इस्तेमाल करें",
    moveUp: "ऊपर करें",
    moveDown: "नीचे करें",
    signIn: "इस खाते में साइन इन करें",
    add: "खाता जोड़ें",
    removeConfirm: "\"{{name}}\" हटाएँ? इस कंप्यूटर पर उसका साइन-इन भी मिट जाएगा।",
    note: "केवल अपने खाते जोड़ें। कई खातों के इस्तेमाल पर हर प्रदाता के अपने नियम हैं, इसलिए उनकी शर्तें देखें।",
  },
};

export default clis;

import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "MCP सर्वर",
  intro: "अपने MCP सर्वर जोड़ें। हर इंजन उनके टूल इस्तेमाल कर सकता है: नेटिव इंजन सीधे, Claude Code और Codex अपनी MCP सेटिंग्स से।",
  add: "सर्वर जोड़ें",
  name: "नाम",
  nameHint: "छोटे अक्षर, अंक और हाइफ़न",
  type: "प्रकार",
  http: "रिमोट (HTTP)",
  stdio: "लोकल कमांड",
  url: "सर्वर URL",
  token: "Bearer टोकन",
  tokenSaved: "एक टोकन आपके सिस्टम कीचेन में सहेजा है। रखने के लिए खाली छोड़ें।",
  optional: "वैकल्पिक",
  command: "कमांड",
  args: "आर्ग्युमेंट",
  argsHint: "स्पेस से अलग करें; स्पेस वाले पाथ को दोहरे उद्धरण चिह्नों में रखें",
  stdioWarning: "लोकल कमांड इस कंप्यूटर पर आपकी अनुमतियों से चलती हैं। केवल भरोसेमंद सर्वर जोड़ें।",
  empty: "अभी कोई MCP सर्वर नहीं।",
  test: "जाँचें",
  testOk: "जुड़ गया · {{count}} टूल",
  enabled: "चालू",
  delete: "सर्वर हटाएँ",
  deleteConfirm: "MCP सर्वर \"{{name}}\" हटाएँ?",
  permissionNote: "\"बदलाव से पहले पूछें\" मोड में हर MCP टूल कॉल को मंज़ूरी चाहिए; Claude Code उस मोड में उन्हें मना करता है।",
  save: "सहेजें",
};

export default mcp;

import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "MCP सर्व्हर",
  intro: "तुमचे स्वतःचे MCP सर्व्हर जोडा. प्रत्येक इंजिन त्यांची साधने वापरू शकते: नेटिव्ह इंजिन थेट, Claude Code आणि Codex त्यांच्या MCP सेटिंग्जमधून.",
  add: "सर्व्हर जोडा",
  name: "नाव",
  nameHint: "लहान अक्षरे, अंक आणि हायफन",
  type: "प्रकार",
  http: "रिमोट (HTTP)",
  stdio: "लोकल कमांड",
  url: "सर्व्हर URL",
  token: "Bearer टोकन",
  tokenSaved: "एक टोकन सिस्टम कीचेनमध्ये जतन आहे. ठेवण्यासाठी रिकामे ठेवा.",
  optional: "पर्यायी",
  command: "कमांड",
  args: "आर्ग्युमेंट्स",
  argsHint: "स्पेसने वेगळे करा; स्पेस असलेले पाथ दुहेरी अवतरणात ठेवा",
  stdioWarning: "लोकल कमांड या संगणकावर तुमच्या परवानग्यांनी चालतात. फक्त विश्वासू सर्व्हर जोडा.",
  empty: "अजून MCP सर्व्हर नाहीत.",
  test: "तपासा",
  testOk: "जोडले · {{count}} साधने",
  enabled: "चालू",
  delete: "सर्व्हर हटवा",
  deleteConfirm: "MCP सर्व्हर \"{{name}}\" हटवायचा?",
  permissionNote: "\"बदलण्यापूर्वी विचारा\" मोडमध्ये प्रत्येक MCP साधन कॉलला मंजुरी लागते; Claude Code त्या मोडमध्ये ते नाकारतो.",
  save: "जतन करा",
};

export default mcp;

import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane क्रेडिट",
  quorvane_hint: "Quorvane क्रेडिट से जितना उपयोग उतना भुगतान (साइन इन ज़रूरी)",
  anthropic: "Anthropic API कुंजी",
  anthropic_hint: "आपकी Anthropic Console API कुंजी",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI-संगत",
  openai_hint: "OpenAI या कोई अन्य OpenAI-संगत सर्वर",
  "claude-code": "Claude सदस्यता",
  "claude-code_hint": "आपके अपने Claude लॉगिन से Claude Code चलाता है",
  codex: "Codex सदस्यता",
  codex_hint: "आपके अपने ChatGPT लॉगिन से Codex CLI चलाता है",
  opencode: "OpenCode",
  opencode_hint: "OpenCode CLI को उसके मुफ़्त मॉडल या आपके अपने प्रदाताओं से चलाता है",
  ready: "तैयार",
  checking: "जाँच हो रही है…",
  notInstalled: "इंस्टॉल नहीं है",
  notSignedIn: "साइन इन नहीं है",
  notReady: "सेटिंग्स में सेट करें",
  signInRequired: "उपयोग के लिए साइन इन करें",
  notRunning: "नहीं चल रहा",
  noModel: "मॉडल चुनें",
};

export default engine;

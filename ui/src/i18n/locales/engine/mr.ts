import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane क्रेडिट",
  quorvane_hint: "Quorvane क्रेडिटने जेवढा वापर तेवढे पैसे (साइन इन आवश्यक)",
  anthropic: "Anthropic API की",
  anthropic_hint: "तुमची Anthropic Console API की",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI-सुसंगत",
  openai_hint: "OpenAI किंवा इतर कोणताही OpenAI-सुसंगत सर्व्हर",
  "claude-code": "Claude सदस्यता",
  "claude-code_hint": "तुमच्या स्वतःच्या Claude लॉगिनने Claude Code चालवते",
  codex: "Codex सदस्यता",
  codex_hint: "तुमच्या स्वतःच्या ChatGPT लॉगिनने Codex CLI चालवते",
  opencode: "OpenCode",
  opencode_hint: "OpenCode CLI त्याच्या मोफत मॉडेल्सने किंवा तुमच्या स्वतःच्या प्रदात्यांनी चालवते",
  ready: "तयार",
  checking: "तपासत आहे…",
  notInstalled: "इंस्टॉल केलेले नाही",
  notSignedIn: "साइन इन केलेले नाही",
  notReady: "सेटिंग्जमध्ये सेट करा",
  signInRequired: "वापरण्यासाठी साइन इन करा",
  notRunning: "चालू नाही",
  noModel: "मॉडेल निवडा",
};

export default engine;

import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane கிரெடிட்கள்",
  quorvane_hint: "Quorvane கிரெடிட்களுடன் பயன்பாட்டுக்கு ஏற்பக் கட்டணம் (உள்நுழைவு தேவை)",
  anthropic: "Anthropic API விசை",
  anthropic_hint: "உங்கள் Anthropic Console API விசை",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI-இணக்கமானது",
  openai_hint: "OpenAI அல்லது வேறு OpenAI-இணக்கமான சேவையகம்",
  "claude-code": "Claude சந்தா",
  "claude-code_hint": "உங்கள் சொந்த Claude உள்நுழைவுடன் Claude Code-ஐ இயக்கும்",
  codex: "Codex சந்தா",
  codex_hint: "உங்கள் சொந்த ChatGPT உள்நுழைவுடன் Codex CLI-ஐ இயக்கும்",
  opencode: "OpenCode",
  opencode_hint: "OpenCode CLI-ஐ அதன் இலவச மாதிரிகள் அல்லது உங்கள் சொந்த வழங்குநர்களுடன் இயக்கும்",
  ready: "தயார்",
  checking: "சரிபார்க்கிறது…",
  notInstalled: "நிறுவப்படவில்லை",
  notSignedIn: "உள்நுழையவில்லை",
  notReady: "அமைப்புகளில் அமைக்கவும்",
  signInRequired: "பயன்படுத்த உள்நுழையவும்",
  notRunning: "இயங்கவில்லை",
  noModel: "ஒரு மாதிரியைத் தேர்வுசெய்க",
};

export default engine;

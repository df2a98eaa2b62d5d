import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane ক্রেডিট",
  quorvane_hint: "Quorvane ক্রেডিটে যত ব্যবহার তত পরিশোধ (সাইন ইন প্রয়োজন)",
  anthropic: "Anthropic API কী",
  anthropic_hint: "আপনার Anthropic Console API কী",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI-সামঞ্জস্যপূর্ণ",
  openai_hint: "OpenAI বা অন্য কোনো OpenAI-সামঞ্জস্যপূর্ণ সার্ভার",
  "claude-code": "Claude সাবস্ক্রিপশন",
  "claude-code_hint": "আপনার নিজের Claude লগইনে Claude Code চালায়",
  codex: "Codex সাবস্ক্রিপশন",
  codex_hint: "আপনার নিজের ChatGPT লগইনে Codex CLI চালায়",
  opencode: "OpenCode",
  opencode_hint: "OpenCode CLI তার বিনামূল্যের মডেল বা আপনার নিজের প্রদানকারী দিয়ে চালায়",
  ready: "প্রস্তুত",
  checking: "যাচাই করা হচ্ছে…",
  notInstalled: "ইনস্টল করা নেই",
  notSignedIn: "সাইন ইন করা নেই",
  notReady: "সেটিংসে সেট আপ করুন",
  signInRequired: "ব্যবহার করতে সাইন ইন করুন",
  notRunning: "চলছে না",
  noModel: "একটি মডেল বেছে নিন",
};

export default engine;

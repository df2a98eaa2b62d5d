import type { Shape } from "../../translate";
import type en from "./en";

const engine: Shape<typeof en> = {
  quorvane: "Quorvane క్రెడిట్‌లు",
  quorvane_hint: "Quorvane క్రెడిట్‌లతో వాడినంత చెల్లించండి (సైన్ ఇన్ అవసరం)",
  anthropic: "Anthropic API కీ",
  anthropic_hint: "మీ Anthropic Console API కీ",
  openrouter: "OpenRouter",
  ollama: "Ollama",
  lmstudio: "LM Studio",
  zai: "Z.ai (GLM)",
  deepseek: "DeepSeek",
  gemini: "Google Gemini",
  groq: "Groq",
  mistral: "Mistral",
  xai: "xAI (Grok)",
  openai: "OpenAI-అనుకూలం",
  openai_hint: "OpenAI లేదా మరే ఇతర OpenAI-అనుకూల సర్వర్",
  "claude-code": "Claude సబ్‌స్క్రిప్షన్",
  "claude-code_hint": "మీ సొంత Claude లాగిన్‌తో Claude Code నడుపుతుంది",
  codex: "Codex సబ్‌స్క్రిప్షన్",
  codex_hint: "మీ సొంత ChatGPT లాగిన్‌తో Codex CLI నడుపుతుంది",
  opencode: "OpenCode",
  opencode_hint: "OpenCode CLIని దాని ఉచిత మోడళ్లతో లేదా మీ సొంత ప్రొవైడర్లతో నడుపుతుంది",
  ready: "సిద్ధంగా ఉంది",
  checking: "తనిఖీ చేస్తోంది…",
  notInstalled: "ఇన్‌స్టాల్ కాలేదు",
  notSignedIn: "సైన్ ఇన్ కాలేదు",
  notReady: "సెట్టింగ్‌లలో సెటప్ చేయండి",
  signInRequired: "వాడటానికి సైన్ ఇన్ చేయండి",
  notRunning: "నడవడం లేదు",
  noModel: "మోడల్‌ను ఎంచుకోండి",
};

export default engine;

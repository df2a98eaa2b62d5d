// Model provider settings.
const provider = {
  about: {
    openrouter: "One key for hundreds of models from Anthropic, OpenAI, Google, DeepSeek and more. Only models that can use tools are listed.",
    ollama: "Runs open models on your computer. No key, no cost, works offline. Small models may handle tools poorly.",
    lmstudio: "Runs open models on your computer through the LM Studio local server. No key needed.",
    zai: "GLM models from Z.ai. Choose GLM Coding Plan if your key comes from that plan.",
    deepseek: "DeepSeek models through the official DeepSeek API.",
    gemini: "Gemini models through Google's OpenAI-compatible endpoint. Get the key in Google AI Studio.",
    groq: "Fast hosted open models on Groq.",
    mistral: "Mistral models through the official Mistral API.",
    xai: "Grok models through the xAI API.",
  },
  local: "On this computer",
  cloud: "API key",
  addToAgent: "Ready. Add it to an agent's engine priority.",
  plan: "Plan",
  endpoints: {
    zai: {
      default: "API (pay as you go)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API key saved in your system keychain",
  removeKey: "Remove key",
  getKey: "Get a {{name}} API key",
  keyLabel: "{{name}} API key",
  keyPlaceholder: "Paste your API key",
  keySaved: "Key saved",
  keyNote: "The key is stored only in your system keychain and is sent only to this provider.",
  notRunning: "{{name}} is not running on this computer.",
  running: "{{name}} is running on this computer.",
  download: "Download {{name}}",
  startHint: {
    ollama: "Install Ollama and open it, then press Check again. It runs models on your computer for free.",
    lmstudio: "Install LM Studio, download a model and turn on its local server, then press Check again.",
  },
  address: "Server address",
  model: "Model",
  loadingModels: "Loading models…",
  reloadModels: "Reload list",
  noModels: "{{name}} has no models yet. Download one in the {{name}} app, then reload the list.",
};

export default provider;

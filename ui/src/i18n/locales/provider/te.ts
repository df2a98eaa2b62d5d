import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "Anthropic, OpenAI, Google, DeepSeek మరియు మరెన్నో వాటి వందలాది మోడల్‌లకు ఒకే కీ. టూల్స్ వాడగల మోడల్‌లు మాత్రమే చూపబడతాయి.",
    ollama: "మీ కంప్యూటర్‌లో ఓపెన్ మోడల్‌లను నడుపుతుంది. కీ లేదు, ఖర్చు లేదు, ఆఫ్‌లైన్‌లోనూ పనిచేస్తుంది. చిన్న మోడల్‌లు టూల్స్‌ను సరిగా నిర్వహించకపోవచ్చు.",
    lmstudio: "LM Studio లోకల్ సర్వర్ ద్వారా మీ కంప్యూటర్‌లో ఓపెన్ మోడల్‌లను నడుపుతుంది. కీ అవసరం లేదు.",
    zai: "Z.ai నుండి GLM మోడల్‌లు. మీ కీ ఆ ప్లాన్ నుండి వచ్చినట్లయితే GLM Coding Planను ఎంచుకోండి.",
    deepseek: "అధికారిక DeepSeek API ద్వారా DeepSeek మోడల్‌లు.",
    gemini: "Google యొక్క OpenAI-అనుకూల ఎండ్‌పాయింట్ ద్వారా Gemini మోడల్‌లు. కీని Google AI Studioలో పొందండి.",
    groq: "Groqలో హోస్ట్ చేసిన వేగవంతమైన ఓపెన్ మోడల్‌లు.",
    mistral: "అధికారిక Mistral API ద్వారా Mistral మోడల్‌లు.",
    xai: "xAI API ద్వారా Grok మోడల్‌లు.",
  },
  local: "ఈ కంప్యూటర్‌లో",
  cloud: "API కీ",
  addToAgent: "సిద్ధం. దీన్ని ఏజెంట్ ఇంజిన్ ప్రాధాన్యతకు జోడించండి.",
  plan: "ప్లాన్",
  endpoints: {
    zai: {
      default: "API (వాడినంతే చెల్లింపు)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API కీ సిస్టమ్ కీచైన్‌లో సేవ్ అయింది",
  removeKey: "కీని తీసివేయి",
  getKey: "{{name}} API కీ పొందండి",
  keyLabel: "{{name}} API కీ",
  keyPlaceholder: "మీ API కీని పేస్ట్ చేయండి",
  keySaved: "కీ సేవ్ అయింది",
  keyNote: "కీ మీ సిస్టమ్ కీచైన్‌లో మాత్రమే నిల్వ అవుతుంది, ఈ ప్రొవైడర్‌కు మాత్రమే పంపబడుతుంది.",
  notRunning: "{{name}} ఈ కంప్యూటర్‌లో నడవడం లేదు.",
  running: "{{name}} ఈ కంప్యూటర్‌లో నడుస్తోంది.",
  download: "{{name}} డౌన్‌లోడ్ చేయి",
  startHint: {
    ollama: "Ollamaను ఇన్‌స్టాల్ చేసి తెరవండి, ఆపై మళ్లీ తనిఖీ చేయి నొక్కండి. ఇది మీ కంప్యూటర్‌లో ఉచితంగా మోడల్‌లను నడుపుతుంది.",
    lmstudio: "LM Studioను ఇన్‌స్టాల్ చేసి, ఒక మోడల్‌ను డౌన్‌లోడ్ చేసి, దాని లోకల్ సర్వర్‌ను ఆన్ చేయండి, ఆపై మళ్లీ తనిఖీ చేయి నొక్కండి.",
  },
  address: "సర్వర్ చిరునామా",
  model: "మోడల్",
  loadingModels: "మోడల్‌లు లోడ్ అవుతున్నాయి…",
  reloadModels: "జాబితాను మళ్లీ లోడ్ చేయి",
  noModels: "{{name}}లో ఇంకా మోడల్‌లు లేవు. {{name}} యాప్‌లో ఒక మోడల్‌ను డౌన్‌లోడ్ చేసి, ఆపై జాబితాను మళ్లీ లోడ్ చేయండి.",
};

export default provider;

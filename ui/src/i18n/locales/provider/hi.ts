import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "एक कुंजी से Anthropic, OpenAI, Google, DeepSeek और अन्य के सैकड़ों मॉडल। केवल वे मॉडल दिखाए जाते हैं जो टूल उपयोग कर सकते हैं।",
    ollama: "आपके कंप्यूटर पर ओपन मॉडल चलाता है। न कुंजी, न खर्च, ऑफ़लाइन भी काम करता है। छोटे मॉडल टूल ठीक से न संभाल पाएँ।",
    lmstudio: "LM Studio लोकल सर्वर के ज़रिए आपके कंप्यूटर पर ओपन मॉडल चलाता है। कुंजी की ज़रूरत नहीं।",
    zai: "Z.ai के GLM मॉडल। अगर आपकी कुंजी उसी प्लान की है तो GLM Coding Plan चुनें।",
    deepseek: "आधिकारिक DeepSeek API के ज़रिए DeepSeek मॉडल।",
    gemini: "Google के OpenAI-संगत एंडपॉइंट के ज़रिए Gemini मॉडल। कुंजी Google AI Studio से लें।",
    groq: "Groq पर होस्ट किए गए तेज़ ओपन मॉडल।",
    mistral: "आधिकारिक Mistral API के ज़रिए Mistral मॉडल।",
    xai: "xAI API के ज़रिए Grok मॉडल।",
  },
  local: "इस कंप्यूटर पर",
  cloud: "API कुंजी",
  addToAgent: "तैयार। इसे किसी एजेंट की इंजन प्राथमिकता में जोड़ें।",
  plan: "प्लान",
  endpoints: {
    zai: {
      default: "API (जितना उपयोग, उतना भुगतान)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API कुंजी सिस्टम कीचेन में सहेजी गई",
  removeKey: "कुंजी हटाएँ",
  getKey: "{{name}} API कुंजी पाएँ",
  keyLabel: "{{name}} API कुंजी",
  keyPlaceholder: "अपनी API कुंजी चिपकाएँ",
  keySaved: "कुंजी सहेजी गई",
  keyNote: "कुंजी केवल आपके सिस्टम कीचेन में रखी जाती है और केवल इसी प्रदाता को भेजी जाती है।",
  notRunning: "{{name}} इस कंप्यूटर पर नहीं चल रहा है।",
  running: "{{name}} इस कंप्यूटर पर चल रहा है।",
  download: "{{name}} डाउनलोड करें",
  startHint: {
    ollama: "Ollama इंस्टॉल करके खोलें, फिर फिर से जाँचें दबाएँ। यह आपके कंप्यूटर पर मुफ़्त में मॉडल चलाता है।",
    lmstudio: "LM Studio इंस्टॉल करें, कोई मॉडल डाउनलोड करें और उसका लोकल सर्वर चालू करें, फिर फिर से जाँचें दबाएँ।",
  },
  address: "सर्वर पता",
  model: "मॉडल",
  loadingModels: "मॉडल लोड हो रहे हैं…",
  reloadModels: "सूची फिर से लोड करें",
  noModels: "{{name}} में अभी कोई मॉडल नहीं है। {{name}} ऐप में कोई मॉडल डाउनलोड करें, फिर सूची फिर से लोड करें।",
};

export default provider;

import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "एका कीने Anthropic, OpenAI, Google, DeepSeek आणि इतरांची शेकडो मॉडेल. फक्त साधने वापरू शकणारी मॉडेल दाखवली जातात.",
    ollama: "तुमच्या संगणकावर ओपन मॉडेल चालवते. की नाही, खर्च नाही, ऑफलाइनही चालते. लहान मॉडेल साधने नीट हाताळू शकत नाहीत.",
    lmstudio: "LM Studio लोकल सर्व्हरद्वारे तुमच्या संगणकावर ओपन मॉडेल चालवते. कीची गरज नाही.",
    zai: "Z.ai ची GLM मॉडेल. तुमची की त्या प्लॅनमधून आली असल्यास GLM Coding Plan निवडा.",
    deepseek: "अधिकृत DeepSeek API द्वारे DeepSeek मॉडेल.",
    gemini: "Google च्या OpenAI-सुसंगत एंडपॉइंटद्वारे Gemini मॉडेल. की Google AI Studio मध्ये मिळवा.",
    groq: "Groq वर होस्ट केलेली वेगवान ओपन मॉडेल.",
    mistral: "अधिकृत Mistral API द्वारे Mistral मॉडेल.",
    xai: "xAI API द्वारे Grok मॉडेल.",
  },
  local: "या संगणकावर",
  cloud: "API की",
  addToAgent: "तयार. हे एखाद्या एजंटच्या इंजिन प्राधान्यक्रमात जोडा.",
  plan: "प्लॅन",
  endpoints: {
    zai: {
      default: "API (वापराइतकेच पैसे)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API की सिस्टम कीचेनमध्ये जतन केली",
  removeKey: "की काढा",
  getKey: "{{name}} API की मिळवा",
  keyLabel: "{{name}} API की",
  keyPlaceholder: "तुमची API की पेस्ट करा",
  keySaved: "की जतन केली",
  keyNote: "की फक्त तुमच्या सिस्टम कीचेनमध्ये ठेवली जाते आणि फक्त या प्रदात्याला पाठवली जाते.",
  notRunning: "{{name}} या संगणकावर चालू नाही.",
  running: "{{name}} या संगणकावर चालू आहे.",
  download: "{{name}} डाउनलोड करा",
  startHint: {
    ollama: "Ollama इन्स्टॉल करून उघडा, मग पुन्हा तपासा दाबा. ते तुमच्या संगणकावर मोफत मॉडेल चालवते.",
    lmstudio: "LM Studio इन्स्टॉल करा, एक मॉडेल डाउनलोड करा आणि त्याचा लोकल सर्व्हर चालू करा, मग पुन्हा तपासा दाबा.",
  },
  address: "सर्व्हरचा पत्ता",
  model: "मॉडेल",
  loadingModels: "मॉडेल लोड होत आहेत…",
  reloadModels: "यादी पुन्हा लोड करा",
  noModels: "{{name}} मध्ये अजून मॉडेल नाहीत. {{name}} ॲपमध्ये एक मॉडेल डाउनलोड करा, मग यादी पुन्हा लोड करा.",
};

export default provider;

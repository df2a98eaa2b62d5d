import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "একটি কী দিয়ে Anthropic, OpenAI, Google, DeepSeek ও আরও অনেকের শত শত মডেল। শুধু টুল ব্যবহার করতে পারে এমন মডেল দেখানো হয়।",
    ollama: "আপনার কম্পিউটারে ওপেন মডেল চালায়। কী নেই, খরচ নেই, অফলাইনেও চলে। ছোট মডেল টুল ভালোভাবে সামলাতে না-ও পারে।",
    lmstudio: "LM Studio লোকাল সার্ভারের মাধ্যমে আপনার কম্পিউটারে ওপেন মডেল চালায়। কী লাগে না।",
    zai: "Z.ai-এর GLM মডেল। আপনার কী সেই প্ল্যান থেকে হলে GLM Coding Plan বেছে নিন।",
    deepseek: "অফিশিয়াল DeepSeek API দিয়ে DeepSeek মডেল।",
    gemini: "Google-এর OpenAI-সামঞ্জস্যপূর্ণ এন্ডপয়েন্ট দিয়ে Gemini মডেল। কী নিন Google AI Studio থেকে।",
    groq: "Groq-এ হোস্ট করা দ্রুত ওপেন মডেল।",
    mistral: "অফিশিয়াল Mistral API দিয়ে Mistral মডেল।",
    xai: "xAI API দিয়ে Grok মডেল।",
  },
  local: "এই কম্পিউটারে",
  cloud: "API কী",
  addToAgent: "প্রস্তুত। এটিকে কোনো এজেন্টের ইঞ্জিন অগ্রাধিকারে যোগ করুন।",
  plan: "প্ল্যান",
  endpoints: {
    zai: {
      default: "API (যত ব্যবহার তত খরচ)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API কী সিস্টেম কিচেইনে সংরক্ষিত",
  removeKey: "কী সরান",
  getKey: "{{name}} API কী নিন",
  keyLabel: "{{name}} API কী",
  keyPlaceholder: "আপনার API কী পেস্ট করুন",
  keySaved: "কী সংরক্ষিত হয়েছে",
  keyNote: "কী শুধু আপনার সিস্টেম কিচেইনে রাখা হয় এবং শুধু এই প্রদানকারীকে পাঠানো হয়।",
  notRunning: "{{name}} এই কম্পিউটারে চলছে না।",
  running: "{{name}} এই কম্পিউটারে চলছে।",
  download: "{{name}} ডাউনলোড করুন",
  startHint: {
    ollama: "Ollama ইনস্টল করে খুলুন, তারপর আবার দেখুন চাপুন। এটি আপনার কম্পিউটারে বিনামূল্যে মডেল চালায়।",
    lmstudio: "LM Studio ইনস্টল করুন, একটি মডেল ডাউনলোড করুন ও লোকাল সার্ভার চালু করুন, তারপর আবার দেখুন চাপুন।",
  },
  address: "সার্ভারের ঠিকানা",
  model: "মডেল",
  loadingModels: "মডেল লোড হচ্ছে…",
  reloadModels: "তালিকা আবার লোড করুন",
  noModels: "{{name}}-এ এখনো কোনো মডেল নেই। {{name}} অ্যাপে একটি মডেল ডাউনলোড করুন, তারপর তালিকা আবার লোড করুন।",
};

export default provider;

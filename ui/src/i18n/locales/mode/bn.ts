import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "সম্পাদনার আগে জিজ্ঞেস করুন",
  ask_hint: "ফাইল সম্পাদনা ও কমান্ড আপনার অনুমোদনের অপেক্ষায় থাকে",
  ask_short: "আগে জিজ্ঞেস",
  acceptEdits: "ফাইল স্বয়ংক্রিয়ভাবে সম্পাদনা",
  acceptEdits_hint: "সম্পাদনা চলে; কমান্ড অনুমোদনের অপেক্ষায় থাকে",
  acceptEdits_short: "স্বয়ং ফাইল সম্পাদনা",
  auto: "সবকিছু স্বয়ংক্রিয়ভাবে চালান",
  auto_hint: "সম্পাদনা ও কমান্ড চলে; ধ্বংসাত্মক কমান্ড এখনও জিজ্ঞেস করে",
  auto_short: "সম্পূর্ণ স্বয়ংক্রিয়",
};

export default mode;

import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "মেমরি",
  intro: "Vantrel কথোপকথন জুড়ে যা মনে রাখে। এজেন্ট নিজেই এতে যোগ করে; আপনি যেকোনো কিছু সম্পাদনা বা মুছে ফেলতে পারেন।",
  autoReflect: "কাজের পরে শিখুন",
  autoReflectHint: "কয়েকটি টুল ব্যবহার করা কাজের পরে একটি ছোট মডেল কাজটি ফিরে দেখে, স্থায়ী তথ্য মেমরিতে এবং পুনরাবৃত্তিযোগ্য ধাপগুলো নতুন স্কিল হিসেবে সংরক্ষণ করে। এতে সামান্য Quorvane ক্রেডিট বা আপনার Anthropic কী লাগে।",
  user: "আপনার সম্পর্কে",
  notes: "নোট",
  userPlaceholder: "যেমন: আমি ছোট উত্তর আর মেট্রিক একক পছন্দ করি",
  notesPlaceholder: "যেমন: দোকানের সাইট main ব্রাঞ্চ থেকে make deploy দিয়ে ডিপ্লয় হয়",
  add: "যোগ করুন",
  edit: "সম্পাদনা",
  delete: "মুছুন",
  save: "সংরক্ষণ",
  cancel: "বাতিল",
  empty: "এখনও কিছু নেই",
  soulTitle: "ব্যক্তিত্ব",
  soulIntro: "এজেন্ট কীভাবে কথা বলে ও কাজ করে। এটি প্রতিটি কথোপকথনে যোগ হয়।",
  saved: "সংরক্ষিত হয়েছে",
};

export default memory;

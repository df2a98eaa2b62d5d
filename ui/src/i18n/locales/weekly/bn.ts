import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "এই সপ্তাহে আপনার সহকারী যা করেছে ({{from}} থেকে {{to}})",
  done: "{{n}}টি কাজ শেষ",
  failed: "{{n}}টি ব্যর্থ",
  runs: "নির্ধারিত কাজ: {{list}}",
  bots: "মেসেঞ্জার থেকে অনুরোধ: {{n}}",
  remote: "quorvane.kr থেকে আদেশ: {{n}}",
  services: "ব্যবহৃত: {{list}}",
  footer: "প্রতিটি কাজ দেখতে Vantrel খুলুন।",
  toggle: "সাপ্তাহিক \"সহকারী যা করেছে\" রিপোর্ট",
  toggleHint: "প্রতি শুক্রবার সন্ধ্যায়, সপ্তাহে যথেষ্ট কাজ হলে একটি ছোট সারাংশ আপনার মেসেঞ্জারে (বা বিজ্ঞপ্তিতে) যায়।",
};

export default weekly;

import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "এখন কাজ করছে",
  order: "অনুরোধের ক্রম",
  answering: "উত্তর দিচ্ছে",
  skipped: "বাদ দেওয়া হয়েছে",
  files: "বদলানো ফাইল",
  noFiles: "এখনও কোনো ফাইল বদলায়নি",
  credits: "এই সেশনের ক্রেডিট",
  balance: "ব্যবহৃত ক্রেডিট · {{balance}} বাকি",
  noUsage: "এখনও কিছু ব্যবহার হয়নি",
};

export default details;

import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "ফোন থেকে বলুন",
  intro: "বাইরে থাকার সময় এই কম্পিউটারে কাজ পাঠান, আর ঝুঁকির ধাপগুলো ফোন থেকে অনুমোদন করুন।",
  messengerTitle: "আপনার মেসেঞ্জার থেকে",
  messengerBody: "আপনার Telegram বটকে (বা Discord, Slack, Signal, ইমেল) বার্তা পাঠান। এটি এই কম্পিউটারে চলে এবং Quorvane-এর সার্ভার যুক্ত থাকে না।",
  connectTelegram: "Telegram সংযুক্ত করুন",
  webTitle: "যেকোনো ব্রাউজার থেকে",
  webBody: "ফোনে আপনার Quorvane অ্যাকাউন্টের এজেন্ট পেজ খুলে এই কম্পিউটারের এজেন্টদের কমান্ড পাঠান।",
  relayNotice: "ওয়েব কমান্ড ও উত্তর Quorvane সার্ভারের মাধ্যমে যায় এবং 30 দিন রাখা হয়। মেসেঞ্জার বট এই রিলে ব্যবহার করে না।",
  approveTitle: "ফোন থেকে অনুমোদন করুন",
  approveBody: "এজেন্ট কোনো কমান্ড চালাতে বা ফাইল মুছতে চাইলে অনুরোধটি সেখানেই আসে যেখানে আপনি জিজ্ঞেস করেছিলেন।",
  approveNote: "মেসেঞ্জারে /approve বা /deny লিখুন, বা আপনার অ্যাকাউন্টের এজেন্ট পেজে অনুরোধের অনুমতি দিন।",
};

export default phone;

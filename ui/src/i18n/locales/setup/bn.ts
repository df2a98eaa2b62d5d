import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "সংযুক্ত হয়েছে। এখন কথোপকথন শুরু করতে পারেন।",
  servicesTitle: "Quorvane পরিষেবা সংযুক্ত করুন",
  servicesBody: "এরপর এজেন্ট Quorvane পরিষেবা (ডকুমেন্ট, স্টোরেজ, স্লাইড, ক্যালেন্ডার, Velm ছবি ও আরও) ব্যবহার করতে পারবে। অনুমোদনের জন্য ব্রাউজার একবার খুলবে।",
  waitingBrowser: "আপনার ব্রাউজারে সাইন-ইন অনুমোদন করুন…",
  openSignIn: "ব্রাউজার খোলেনি? সাইন-ইন পেজ খুলুন",
  codeHint: "পেজে কোড দেখালে এখানে পেস্ট করুন।",
  codePlaceholder: "সাইন-ইন পেজের কোড",
  submitCode: "পাঠান",
  cancel: "বাতিল",
  installNotFound: "ইনস্টল শেষ হয়েছে কিন্তু অ্যাপ প্রোগ্রামটি খুঁজে পায়নি। আবার দেখুন চাপুন, বা সেটিংসে এর পাথ দিন।",
  openai: "অন্য কোনো OpenAI-সামঞ্জস্যপূর্ণ সার্ভার? সেটিংসে এর ঠিকানা ও মডেল দিন",
  quorvane: { body: "Quorvane-এ সাইন ইন করুন এবং ক্রেডিট দিয়ে ব্যবহার অনুযায়ী পরিশোধ করুন। সাইন ইনের পর আরেকটি ক্লিকে Quorvane পরিষেবা যুক্ত হয়।" },
  anthropic: { body: "Anthropic Console থেকে একটি API কী পেস্ট করুন। এটি আপনার সিস্টেম কীচেইনে রাখা হয়।" },
  claude: {
    installing: "Claude Code ইনস্টল হচ্ছে…",
    approveHint: "যে Claude অ্যাকাউন্টে আপনার Pro বা Max প্ল্যান আছে সেটি দিয়ে সাইন ইন করুন, তারপর এখানে ফিরে আসুন।",
    installAndConnect: "ইনস্টল করে Claude দিয়ে সাইন ইন করুন",
    connect: "Claude দিয়ে সাইন ইন করুন",
    installNote: "অফিসিয়াল Claude Code npm থেকে আপনার ইউজার ফোল্ডারে ইনস্টল করে। Node.js লাগবে; অ্যাডমিন অধিকার লাগবে না।",
  },
  codex: {
    installing: "Codex CLI ইনস্টল হচ্ছে…",
    approveHint: "যে ChatGPT অ্যাকাউন্টে আপনার প্ল্যান আছে সেটি দিয়ে সাইন ইন করুন, তারপর এখানে ফিরে আসুন।",
    installAndConnect: "ইনস্টল করে ChatGPT দিয়ে সাইন ইন করুন",
    connect: "ChatGPT দিয়ে সাইন ইন করুন",
    installNote: "OpenAI-এর অফিসিয়াল Codex CLI npm দিয়ে আপনার ইউজার ফোল্ডারে ইনস্টল করে। Node.js লাগবে; অ্যাডমিন অধিকার লাগবে না।",
  },
  opencode: {
    installing: "OpenCode ইনস্টল হচ্ছে…",
    installAndConnect: "OpenCode ইনস্টল করুন",
    connect: "OpenCode ইনস্টল করুন",
    installNote: "অফিসিয়াল OpenCode CLI npm থেকে আপনার ইউজার ফোল্ডারে ইনস্টল করে, তাই Node.js লাগবে।",
  },
  recheck: "আবার দেখুন",
};

export default setup;

import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude সাবস্ক্রিপশন (Claude Code)",
  claudeBody: "Claude Code ইনস্টল করুন এবং আপনার Claude প্ল্যান দিয়ে সাইন ইন করতে টার্মিনালে একবার `claude` চালান। তারপর Vantrel আপনার হয়ে এটি চালায়।",
  codexTitle: "Codex সাবস্ক্রিপশন (Codex CLI)",
  codexBody: "Codex CLI ইনস্টল করুন এবং ChatGPT দিয়ে সাইন ইন করতে একবার `codex login` চালান।",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI ইনস্টল করুন। এটি বিনামূল্যের OpenCode Zen মডেল দিয়ে সঙ্গে সঙ্গে উত্তর দেয়; নিজের প্রদানকারী (Anthropic, OpenAI, Z.AI ইত্যাদি) ব্যবহার করতে টার্মিনালে `opencode auth login` চালান।",
  installed: "ইনস্টল করা {{version}}",
  notFound: "পাওয়া যায়নি",
  signedIn: "সাইন ইন করা",
  installGuide: "ইনস্টল নির্দেশিকা",
  accounts: {
    title: "অ্যাকাউন্ট ও অগ্রাধিকার",
    intro: "এই CLI-এর জন্য আরও অ্যাকাউন্ট যোগ করুন। এজেন্ট উপর থেকে নিচে এগুলো ব্যবহার করে, আর কোনোটি ব্যবহারের সীমায় পৌঁছালে একই উত্তর পরেরটি দিয়ে চালিয়ে যায়।",
    defaultName: "ডিফল্ট অ্যাকাউন্ট",
    nextUp: "পরের উত্তরগুলো \"{{name}}\" ব্যবহার করবে।",
    noneUsable: "এখন কোনো অ্যাকাউন্ট উত্তর দিতে পারছে না। সাইন ইন করুন বা একটি অ্যাকাউন্ট চালু করুন।",
    labelPlaceholder: "অ্যাকাউন্টের নাম (যেমন কাজ)",
    active: "ব্যবহৃত হচ্ছে",
    defaultBadge: "আপনার সাধারণ সাইন-ইন",
    limitedUntil: "{{time}} পর্যন্ত সীমা",
    skippedUntil: "সাইন-ইন ব্যর্থ, {{time}} পর্যন্ত বাদ",
    retry: "আবার চেষ্টা করুন",
    useNow: "এই অ্যাকাউন্ট ব্যবহার করুন",
    enabled: "এই অ্যাকাউন্ট ব্যবহার করুন",
    moveUp: "উপরে নিন",
    moveDown: "নিচে নিন",
    signIn: "এই অ্যাকাউন্টে সাইন ইন করুন",
    add: "অ্যাকাউন্ট যোগ করুন",
    removeConfirm: "\"{{name}}\" সরাবেন? এই কম্পিউটারে এর সাইন-ইনও মুছে যাবে।",
    note: "শুধু নিজের অ্যাকাউন্ট যোগ করুন। একাধিক অ্যাকাউন্ট ব্যবহারে প্রতিটি প্রদানকারীর নিজস্ব নিয়ম আছে, তাই তাদের শর্তাবলি দেখুন।",
  },
};

export default clis;

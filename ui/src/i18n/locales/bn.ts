import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/bn";
import running from "./running/bn";
import details from "./details/bn";
import origin from "./origin/bn";
import agents from "./agents/bn";
import character from "./character/bn";
import engine from "./engine/bn";
import mode from "./mode/bn";
import memory from "./memory/bn";
import skills from "./skills/bn";
import settings from "./settings/bn";
import provider from "./provider/bn";
import tools from "./tools/bn";
import mcp from "./mcp/bn";
import schedules from "./schedules/bn";
import weekday from "./weekday/bn";
import setup from "./setup/bn";
import signin from "./signin/bn";
import clis from "./clis/bn";
import office from "./office/bn";
import kits from "./kits/bn";
import weekly from "./weekly/bn";
import welcome from "./welcome/bn";
import monitor from "./monitor/bn";
import bots from "./bots/bn";
import messengers from "./messengers/bn";
import phone from "./phone/bn";
import mailAccounts from "./mailAccounts/bn";
import cloud from "./cloud/bn";
import remote from "./remote/bn";

const bn: Shape<English> = {
  app: { name: "Vantrel", tagline: "আপনার নিজের কম্পিউটারে ব্যক্তিগত এজেন্ট" },
  nav: {
    menu: "মেনু",
    chat: "চ্যাট",
    office: "অফিস",
    memory: "মেমরি",
    kits: "কিট",
    skills: "দক্ষতা",
    schedules: "সময়সূচি",
    bots: "বট",
    cloud: "ক্লাউড",
    settings: "সেটিংস",
    agent: "এজেন্ট",
    running: "চলছে",
    account: "অ্যাকাউন্ট",
    sessions: "কথোপকথন",
    today: "আজ",
    yesterday: "গতকাল",
    week: "গত ৭ দিন",
    older: "পুরোনো",
    noSessions: "এখনও কোনো কথোপকথন নেই",
    noResults: "কিছু মেলেনি",
    botsRunning: "{{names}} বট চলছে",
    creditsShort: "{{credits}} ক্রেডিট",
    agents: "এজেন্ট",
    addAgent: "যোগ করুন",
    newSession: "নতুন সেশন",
    search: "কথোপকথন খুঁজুন",
    delete: "কথোপকথন মুছুন",
    deleteConfirm: "এই কথোপকথনটি মুছবেন? এটি আর ফেরানো যাবে না।",
  },
  account: {
    ...signin,
    signIn: "সাইন ইন",
    expired: "আপনার Quorvane সেশনের মেয়াদ শেষ হয়েছে। ক্রেডিট ব্যবহার করতে আবার সাইন ইন করুন।",
    browserDoneTitle: "সাইন ইন হয়েছে",
    browserDoneBody: "এই ট্যাবটি বন্ধ করে Vantrel-এ ফিরে যেতে পারেন।",
    browserErrorTitle: "সাইন ইন ব্যর্থ হয়েছে",
    browserErrorBody: "Vantrel-এ ফিরে গিয়ে আবার চেষ্টা করুন।",
    signInUnavailable: "এই বিল্ডে সাইন ইন এখনও পাওয়া যায় না।",
    cancel: "বাতিল",
  },
  update: {
    checkFailed: "আপডেট পরীক্ষা করা যায়নি।",
    off: "এই বিল্ডে আপডেট বন্ধ। নতুন সংস্করণ পাবেন যেখান থেকে Vantrel-এর এই কপি পেয়েছেন।",
    packaged: "Vantrel এখানে নিজে আপডেট হতে পারে না। যেভাবে এটি ইনস্টল করেছেন সেভাবেই নতুন সংস্করণ ইনস্টল করুন, যেমন প্যাকেজ ম্যানেজার দিয়ে।",
    upToDate: "আপনি সর্বশেষ সংস্করণে আছেন।",
    failed: "আপডেট ইনস্টল করা যায়নি। আবার চেষ্টা করুন, অথবা Vantrel-এর ওয়েবসাইট থেকে ডাউনলোড করুন।",
    downloading: "ডাউনলোড হচ্ছে… {{percent}}%",
    available: "সংস্করণ {{version}} পাওয়া যাচ্ছে",
    installing: "ইনস্টল হচ্ছে। অ্যাপ আবার চালু হবে।",
    hint: "অ্যাপ আবার চালু হওয়ার সময় চলমান কাজ থেমে যায়।",
    install: "এখনই আপডেট করুন",
    download: "আপডেট ডাউনলোড করুন",
    checking: "পরীক্ষা করা হচ্ছে…",
    check: "আপডেট খুঁজুন",
    downloadFailed: "ডাউনলোড ব্যর্থ হয়েছে: {{reason}}",
    verifyFailed: "ডাউনলোড করা ফাইলটি রিলিজের সঙ্গে মেলেনি।",
  },
  connection: {
    downTitle: "Vantrel চলছে না",
    downBody: "আগে যেখানে চালু করেছিলেন সেখানে আবার চালু করুন, তারপর যে নতুন ঠিকানা দেখায় সেটি নতুন ট্যাবে খুলুন। আপনি যা লিখেছেন তা শুধু এই ট্যাবেই আছে: যা দরকার তা এখান থেকে নতুন ট্যাবে কপি করে নিন।",
    down: "Vantrel চলছে না। আবার চালু করুন, তারপর যে নতুন ঠিকানা দেখায় সেটি খুলুন।",
    restartingTitle: "আপডেট শেষ করতে Vantrel আবার চালু হচ্ছে",
    restartingBody: "যেখানে চালু করা হয়েছিল সেখানে একটি নতুন ঠিকানা দেখাবে। চালিয়ে যেতে সেই ঠিকানাটি খুলুন।",
    replacedTitle: "Vantrel আবার চালু করা হয়েছে",
    updatedTitle: "Vantrel নতুন সংস্করণ নিয়ে আবার চালু হয়েছে",
    replacedBody: "এই ট্যাবটি আগের বার চালু করা Vantrel-এর। যেখানে Vantrel চালু করা হয়েছিল সেখানে একটি নতুন ঠিকানা দেখানো হয়েছে: সেটিই খুলুন।",
    replaced: "Vantrel আবার চালু করা হয়েছে। যেখানে চালু করা হয়েছিল সেখানে দেখানো নতুন ঠিকানাটি খুলুন।",
    stalledTitle: "Vantrel এই ট্যাবে সাড়া দিচ্ছে না",
    stalledBody: "এই ট্যাবের অনুরোধগুলো অপেক্ষায় আছে, কোনোটির উত্তর আসেনি। এই ব্রাউজারে Vantrel-এর অনেক ট্যাব খোলা থাকলে কয়েকটি বন্ধ করুন; Vantrel সাড়া দিলেই এই ট্যাব নিজে থেকেই চলবে।",
  },
  tab: {
    tooLarge: "{{name}} {{mb}} MB-এর চেয়ে বড়",
    folderTitle: "একটি ফোল্ডার বেছে নিন",
    folderBody: "যে কম্পিউটারে Vantrel চলছে সেখানকার একটি ফোল্ডারের পথ লিখুন।",
    folderPlaceholder: "/home/you/project",
    folderChoose: "এই ফোল্ডারটি ব্যবহার করুন",
    folderNotAbsolute: "/ দিয়ে শুরু হওয়া পুরো পথ লিখুন (অথবা আপনার হোম ফোল্ডারের জন্য ~)।",
    folderNotFound: "{{path}}-এ কোনো ফোল্ডার নেই।",
    notAFolder: "{{path}} একটি ফাইল, ফোল্ডার নয়।",
    pageBlocked: "ব্রাউজার একটি পেজ খুলতে দেয়নি।",
    openPage: "{{host}} খুলুন",
    openFolderFailed: "ফোল্ডারটি এখানে খোলা গেল না। এটি সেই কম্পিউটারের {{path}}-এ আছে যেখানে Vantrel চলছে।",
  },
  computer: { operating: "এজেন্ট নিয়ন্ত্রণ করছে", stop: "থামান" },
  common: {
    close: "বন্ধ করুন",
    confirm: "নিশ্চিত করুন",
    loading: "লোড হচ্ছে…",
    optional: "ঐচ্ছিক",
    notAvailable: "এখনও উপলব্ধ নয়",
    notAvailableHint: "Vantrel-এর এই অংশটি এখনও এই বিল্ডে যুক্ত হয়নি।",
  },
  errors: {
    BUSY: "এই কথোপকথনটি এখনও চলছে।",
    NOT_SIGNED_IN: "আগে Quorvane-এ সাইন ইন করুন।",
    SIGN_IN_REQUIRED: "এটি ব্যবহার করতে Quorvane-এ সাইন ইন করুন।",
    INVALID_CREDENTIALS: "ইমেল বা পাসওয়ার্ড ভুল।",
    INSUFFICIENT_TOKENS: "যথেষ্ট Quorvane ক্রেডিট নেই।",
    TOKEN_CHECK_UNAVAILABLE: "আপনার ক্রেডিট পরীক্ষা করা যায়নি। একটু পরে আবার চেষ্টা করুন।",
    CLAUDE_NOT_INSTALLED: "Claude Code ইনস্টল করা নেই। সেটিংস > ইঞ্জিন দেখুন।",
    CODEX_NOT_INSTALLED: "Codex CLI ইনস্টল করা নেই। সেটিংস > ইঞ্জিন দেখুন।",
    API_KEY_REQUIRED: "সেটিংস > ইঞ্জিন-এ একটি API কী যোগ করুন।",
    MODEL_REQUIRED: "সেটিংস > ইঞ্জিন-এ মডেলের নাম দিন।",
    INVALID_API_KEY: "API কী প্রত্যাখ্যান করা হয়েছে।",
    NETWORK_ERROR: "নেটওয়ার্ক ত্রুটি। আপনার সংযোগ পরীক্ষা করুন।",
    INVALID_BOT_TOKEN: "সেই বট টোকেনটি কাজ করেনি।",
    KEYCHAIN_UNAVAILABLE: "সিস্টেম কীচেইনে সংরক্ষণ করা যায়নি।",
    SIGN_IN_CANCELLED: "সাইন ইন বাতিল করা হয়েছে।",
    SIGN_IN_TIMEOUT: "সাইন ইনে অনেক বেশি সময় লেগেছে।",
    CONNECTOR_EXPIRED: "Quorvane সংযোগের মেয়াদ শেষ। সেটিংসে আবার সংযোগ করুন।",
    VALIDATION_ERROR: "চিহ্নিত মানগুলো পরীক্ষা করুন।",
    CLI_AUTH:
      "Claude Code-এ সাইন ইন করা নেই। একটি টার্মিনাল খুলে `claude` চালান এবং আপনার Claude প্ল্যান দিয়ে সাইন ইন করুন।",
    CODEX_AUTH: "Codex-এ সাইন ইন করা নেই। একটি টার্মিনাল খুলে `codex login` চালান।",
    CLI_FAILED: "ইঞ্জিন একটি ত্রুটিতে থেমে গেছে। বিস্তারিত নিচে আছে।",
    MCP_SERVER_FAILED: "একটি MCP সার্ভারে পৌঁছানো যায়নি।",
    LOCAL_SERVER_DOWN: "লোকাল মডেল সার্ভার চলছে না। অ্যাপটি খুলে আবার চেষ্টা করুন।",
    NO_AGENT: "আগে একটি এজেন্ট তৈরি করুন।",
    NO_ENGINE: "এই এজেন্টের কোনো ইঞ্জিন নেই। এজেন্টের সেটিংসে একটি যোগ করুন।",
    NO_ENGINE_READY: "এই এজেন্টের কোনো ইঞ্জিন উত্তর দিতে পারেনি। ইঞ্জিনের অগ্রাধিকার দেখুন।",
    CLI_LIMIT:
      "এই অ্যাকাউন্ট ব্যবহারের সীমায় পৌঁছেছে। স্বয়ংক্রিয়ভাবে চালিয়ে যেতে সেটিংস > ইঞ্জিন-এ আরেকটি অ্যাকাউন্ট যোগ করুন।",
    NO_CLI_ACCOUNT:
      "এই CLI-এর সব অ্যাকাউন্ট বন্ধ বা সাইন ইন করা নেই। সেটিংস > ইঞ্জিন দেখুন।",
    TOO_MANY_ACCOUNTS: "প্রতিটি CLI-এর জন্য সর্বোচ্চ ১০টি অ্যাকাউন্ট যোগ করা যায়।",
    STEP_LIMIT: 'শেষ করার আগে ৪০টি ধাপের পর থেমেছে। চালিয়ে যেতে "continue" পাঠান।',
    USER_INTERRUPTED: "আপনি কম্পিউটার নিয়ন্ত্রণকারী এজেন্টকে থামিয়েছেন।",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default bn;

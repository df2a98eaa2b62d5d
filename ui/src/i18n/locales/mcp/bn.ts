import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "MCP সার্ভার",
  intro: "নিজের MCP সার্ভার যোগ করুন। প্রতিটি ইঞ্জিন তাদের টুল ব্যবহার করতে পারে: নেটিভ ইঞ্জিন সরাসরি, Claude Code ও Codex নিজেদের MCP সেটিংস দিয়ে।",
  add: "সার্ভার যোগ করুন",
  name: "নাম",
  nameHint: "ছোট হাতের অক্ষর, সংখ্যা ও হাইফেন",
  type: "ধরন",
  http: "রিমোট (HTTP)",
  stdio: "লোকাল কমান্ড",
  url: "সার্ভার URL",
  token: "Bearer টোকেন",
  tokenSaved: "একটি টোকেন সিস্টেম কীচেইনে সংরক্ষিত আছে। রাখতে ফাঁকা রাখুন।",
  optional: "ঐচ্ছিক",
  command: "কমান্ড",
  args: "আর্গুমেন্ট",
  argsHint: "স্পেস দিয়ে আলাদা করুন; স্পেসসহ পাথ ডাবল কোটে রাখুন",
  stdioWarning: "লোকাল কমান্ড এই কম্পিউটারে আপনার অনুমতিতে চলে। শুধু বিশ্বস্ত সার্ভার যোগ করুন।",
  empty: "এখনও কোনো MCP সার্ভার নেই।",
  test: "পরীক্ষা",
  testOk: "সংযুক্ত · {{count}}টি টুল",
  enabled: "চালু",
  delete: "সার্ভার মুছুন",
  deleteConfirm: "MCP সার্ভার \"{{name}}\" মুছবেন?",
  permissionNote: "\"সম্পাদনার আগে জিজ্ঞাসা\" মোডে প্রতিটি MCP টুল কলের অনুমোদন লাগে; Claude Code সেই মোডে সেগুলো প্রত্যাখ্যান করে।",
  save: "সংরক্ষণ",
};

export default mcp;

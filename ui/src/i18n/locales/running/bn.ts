import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}}টি চলছে",
  chipDone: "{{n}}টি শেষ",
  title: "চলমান",
  close: "বন্ধ করুন",
  empty: "কিছুই চলছে না।",
  turns: "উত্তর দিচ্ছে",
  procs: "ব্যাকগ্রাউন্ড প্রসেস",
  cliNote: "Claude Code বা Codex নিজেদের শেল টুলে যে প্রসেস চালায়, সেগুলো এখানে দেখা যায় না।",
  open: "এই কথোপকথন খুলুন",
  untitled: "শিরোনামহীন",
  tool: "{{tool}} চলছে · {{time}}",
  stalled: "{{time}} ধরে কোনো সাড়া নেই",
  thinking: "মডেলের অপেক্ষায়",
  approval: "আপনার অনুমোদনের অপেক্ষায়",
  unknown: "কাজ চলছে",
  elapsed: "{{time}} ধরে চলছে",
  lastActivity: "শেষ কার্যকলাপ {{time}} আগে",
  stopTurn: "থামান",
  procRunning: "চলছে · {{time}}",
  procExited: "কোড {{code}} দিয়ে শেষ · {{time}} আগে",
  stopProc: "থামান",
  dismiss: "তালিকা থেকে সরান",
  loading: "লোড হচ্ছে…",
  noOutput: "এখনো কোনো আউটপুট নেই।",
};

export default running;

import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} चल रहे हैं",
  chipDone: "{{n}} पूरे हुए",
  title: "चल रहे काम",
  close: "बंद करें",
  empty: "कुछ भी नहीं चल रहा।",
  turns: "जवाब दे रहे हैं",
  procs: "बैकग्राउंड प्रोसेस",
  cliNote: "Claude Code या Codex अपने शेल टूल से जो प्रोसेस शुरू करते हैं, वे यहाँ नहीं दिखते।",
  open: "यह बातचीत खोलें",
  untitled: "बिना शीर्षक",
  tool: "{{tool}} चल रहा है · {{time}}",
  stalled: "{{time}} से कोई जवाब नहीं",
  thinking: "मॉडल की प्रतीक्षा",
  approval: "आपकी मंज़ूरी की प्रतीक्षा",
  unknown: "काम चल रहा है",
  elapsed: "{{time}} से चल रहा है",
  lastActivity: "आख़िरी गतिविधि {{time}} पहले",
  stopTurn: "रोकें",
  procRunning: "चल रहा है · {{time}}",
  procExited: "कोड {{code}} के साथ बंद हुआ · {{time}} पहले",
  stopProc: "रोकें",
  dismiss: "सूची से हटाएँ",
  loading: "लोड हो रहा है…",
  noOutput: "अभी कोई आउटपुट नहीं।",
};

export default running;

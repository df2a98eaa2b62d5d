import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} चालू",
  chipDone: "{{n}} पूर्ण",
  title: "चालू",
  close: "बंद करा",
  empty: "काहीही चालू नाही.",
  turns: "उत्तर देत आहे",
  procs: "पार्श्वभूमी प्रक्रिया",
  cliNote: "Claude Code किंवा Codex त्यांच्या स्वतःच्या शेल साधनांनी सुरू केलेल्या प्रक्रिया येथे दिसत नाहीत.",
  open: "हे संभाषण उघडा",
  untitled: "शीर्षक नाही",
  tool: "{{tool}} चालू · {{time}}",
  stalled: "{{time}} पासून प्रतिसाद नाही",
  thinking: "मॉडेलची वाट पाहत आहे",
  approval: "तुमच्या मंजुरीची वाट पाहत आहे",
  unknown: "काम सुरू आहे",
  elapsed: "{{time}} पासून चालू",
  lastActivity: "शेवटची हालचाल {{time}} पूर्वी",
  stopTurn: "थांबवा",
  procRunning: "चालू · {{time}}",
  procExited: "कोड {{code}} सह बंद झाले · {{time}} पूर्वी",
  stopProc: "थांबवा",
  dismiss: "यादीतून काढा",
  loading: "लोड होत आहे…",
  noOutput: "अजून आउटपुट नाही.",
};

export default running;

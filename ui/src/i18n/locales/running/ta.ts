import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} இயங்குகிறது",
  chipDone: "{{n}} முடிந்தன",
  title: "இயங்குபவை",
  close: "மூடு",
  empty: "எதுவும் இயங்கவில்லை.",
  turns: "பதிலளிக்கிறது",
  procs: "பின்னணி செயல்முறைகள்",
  cliNote: "Claude Code அல்லது Codex தங்கள் சொந்த ஷெல் கருவிகளால் தொடங்கும் செயல்முறைகள் இங்கே தோன்றாது.",
  open: "இந்த உரையாடலைத் திற",
  untitled: "தலைப்பில்லை",
  tool: "{{tool}} இயங்குகிறது · {{time}}",
  stalled: "{{time}} ஆகப் பதில் இல்லை",
  thinking: "மாதிரிக்காகக் காத்திருக்கிறது",
  approval: "உங்கள் ஒப்புதலுக்காகக் காத்திருக்கிறது",
  unknown: "வேலை நடக்கிறது",
  elapsed: "{{time}} ஆக இயங்குகிறது",
  lastActivity: "கடைசி செயல்பாடு {{time}} முன்",
  stopTurn: "நிறுத்து",
  procRunning: "இயங்குகிறது · {{time}}",
  procExited: "குறியீடு {{code}} உடன் முடிந்தது · {{time}} முன்",
  stopProc: "நிறுத்து",
  dismiss: "பட்டியலிலிருந்து அகற்று",
  loading: "ஏற்றுகிறது…",
  noOutput: "இன்னும் வெளியீடு இல்லை.",
};

export default running;

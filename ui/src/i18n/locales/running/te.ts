import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} నడుస్తున్నాయి",
  chipDone: "{{n}} పూర్తయ్యాయి",
  title: "నడుస్తున్నవి",
  close: "మూసివేయి",
  empty: "ఏదీ నడవడం లేదు.",
  turns: "జవాబిస్తోంది",
  procs: "నేపథ్య ప్రాసెస్‌లు",
  cliNote: "Claude Code లేదా Codex తమ సొంత షెల్ టూల్స్‌తో ప్రారంభించే ప్రాసెస్‌లు ఇక్కడ కనిపించవు.",
  open: "ఈ సంభాషణను తెరువు",
  untitled: "శీర్షిక లేదు",
  tool: "{{tool}} నడుస్తోంది · {{time}}",
  stalled: "{{time}} నుండి స్పందన లేదు",
  thinking: "మోడల్ కోసం వేచి ఉంది",
  approval: "మీ ఆమోదం కోసం వేచి ఉంది",
  unknown: "పని జరుగుతోంది",
  elapsed: "{{time}} నుండి నడుస్తోంది",
  lastActivity: "చివరి కార్యకలాపం {{time}} క్రితం",
  stopTurn: "ఆపు",
  procRunning: "నడుస్తోంది · {{time}}",
  procExited: "కోడ్ {{code}} తో ముగిసింది · {{time}} క్రితం",
  stopProc: "ఆపు",
  dismiss: "జాబితా నుండి తీసివేయి",
  loading: "లోడ్ అవుతోంది…",
  noOutput: "ఇంకా అవుట్‌పుట్ లేదు.",
};

export default running;

// The running-turns list and chip.
const running = {
  chip: "{{n}} running",
  chipDone: "{{n}} finished",
  title: "Running",
  close: "Close",
  empty: "Nothing is running.",
  turns: "Answering",
  procs: "Background processes",
  cliNote: "Processes that Claude Code or Codex start with their own shell tools don't appear here.",
  open: "Open this conversation",
  untitled: "Untitled",
  tool: "Running {{tool}} · {{time}}",
  stalled: "No response for {{time}}",
  thinking: "Waiting for the model",
  approval: "Waiting for your approval",
  unknown: "Working",
  elapsed: "Running for {{time}}",
  lastActivity: "last activity {{time}} ago",
  stopTurn: "Stop",
  procRunning: "Running · {{time}}",
  procExited: "Exited with code {{code}} · {{time}} ago",
  stopProc: "Stop",
  dismiss: "Remove from list",
  loading: "Loading…",
  noOutput: "No output yet.",
};

export default running;

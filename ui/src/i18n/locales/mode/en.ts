// Permission modes.
const mode = {
  ask: "Ask before editing",
  ask_hint: "File edits and commands wait for your approval",
  ask_short: "Ask first",
  acceptEdits: "Edit files automatically",
  acceptEdits_hint: "Edits run; commands wait for approval",
  acceptEdits_short: "Auto-edit files",
  auto: "Run everything automatically",
  auto_hint: "Edits and commands run; destructive commands still ask",
  auto_short: "Fully automatic",
};

export default mode;

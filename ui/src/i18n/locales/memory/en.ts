// The Memory screen.
const memory = {
  title: "Memory",
  intro:
    "What Vantrel remembers across conversations. The agent adds to this itself; you can edit or remove anything.",
  autoReflect: "Learn after tasks",
  autoReflectHint:
    "After a task that used several tools, a small model looks back and saves lasting facts to memory and repeatable steps as a new skill. Uses a little Quorvane credit or your Anthropic key.",
  user: "About you",
  notes: "Notes",
  userPlaceholder: "e.g. I prefer short answers and metric units",
  notesPlaceholder: "e.g. The shop site deploys from the main branch with make deploy",
  add: "Add",
  edit: "Edit",
  delete: "Delete",
  save: "Save",
  cancel: "Cancel",
  empty: "Nothing yet",
  soulTitle: "Personality",
  soulIntro: "How the agent talks and works. It is added to every conversation.",
  saved: "Saved",
};

export default memory;

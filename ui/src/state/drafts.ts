// What the agent editor holds while the user is elsewhere: a visit to Settings (to connect
// an engine, say) or any other view leaves the half-made agent as it was. One draft per
// editing target, so values never pass from one agent to another.
import type { AgentForm } from "../screens/agent/form";
import { setUnsaved } from "./unsaved";

export interface EditorDraft {
  key: string; // the baseline the form belongs to (an agent's id and updatedAt, or "new")
  form: AgentForm;
  pending: string[]; // documents picked for an agent that does not exist yet
  touched: boolean; // the user changed the request order of a new agent
  open: string | null; // the engine whose setup panel is open
}

const drafts = new Map<string, EditorDraft>();
let welcomeEditor = false;

// The target of an editor: the first-run editor of the Welcome screen, a new agent or one
// agent by id.
export function draftSlot(firstRun: boolean, agentId: string | null): string {
  return firstRun ? "first-run" : (agentId ?? "new");
}

export function keptDraft(slot: string, key: string): EditorDraft | undefined {
  const d = drafts.get(slot);
  return d && d.key === key ? d : undefined;
}

export function keepDraft(slot: string, draft: EditorDraft): void {
  drafts.set(slot, draft);
}

export function dropDraft(slot: string): void {
  drafts.delete(slot);
  setUnsaved(unsavedKey(slot), false);
}

// The mark of a kept draft with changes (state/unsaved.ts).
export const unsavedKey = (slot: string) => `agent:${slot}`;

// Whether the Welcome screen shows its agent editor ("Set it up myself" was chosen).
export function welcomeEditorOpen(): boolean {
  return welcomeEditor;
}

export function setWelcomeEditorOpen(open: boolean): void {
  welcomeEditor = open;
}

export function resetDraftsForTests(): void {
  drafts.clear();
  welcomeEditor = false;
}

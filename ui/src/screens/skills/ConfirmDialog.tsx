// The skills screens ask through the frame's own question (see frame/ConfirmDialog).
import { askConfirm, type AskOptions } from "../../frame/ConfirmDialog";

export type { AskOptions };

export function useConfirm() {
  return { dialog: null, ask: askConfirm };
}

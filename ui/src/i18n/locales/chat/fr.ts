import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "Nouvelle conversation",
  emptyTitle: "Commencez une conversation",
  approvalExpired: "Cette demande n'est plus en attente.",
  filesRestored: "{{count}} fichiers restaurés",
  filesSkipped:
    "{{count}} fichiers laissés tels quels car ils ont changé depuis ou n'ont pas pu être restaurés : {{names}}",
  forkTitle: "{{title}} (copie)",
};

export default chat;

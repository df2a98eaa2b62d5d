import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "Nova conversa",
  emptyTitle: "Comece uma conversa",
  approvalExpired: "Essa solicitação não está mais aguardando.",
  filesRestored: "{{count}} arquivos restaurados",
  filesSkipped:
    "{{count}} arquivos ficaram como estavam porque mudaram depois ou não puderam ser restaurados: {{names}}",
  forkTitle: "{{title}} (cópia)",
};

export default chat;

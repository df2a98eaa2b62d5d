import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "Nueva conversación",
  emptyTitle: "Empieza una conversación",
  approvalExpired: "Esa solicitud ya no está esperando.",
  filesRestored: "Se restauraron {{count}} archivos",
  filesSkipped:
    "Se dejaron {{count}} archivos como estaban porque cambiaron después o no se pudieron restaurar: {{names}}",
  forkTitle: "{{title}} (bifurcación)",
};

export default chat;

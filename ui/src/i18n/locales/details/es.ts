import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "Trabajando ahora",
  order: "Orden de solicitud",
  answering: "Respondiendo",
  skipped: "Omitido",
  files: "Archivos cambiados",
  noFiles: "Aún no cambió ningún archivo",
  credits: "Créditos de esta sesión",
  balance: "Créditos usados · quedan {{balance}}",
  noUsage: "Aún no se ha usado nada",
};

export default details;

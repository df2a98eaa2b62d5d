import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "Au travail",
  order: "Ordre des requêtes",
  answering: "Répond",
  skipped: "Ignoré",
  files: "Fichiers modifiés",
  noFiles: "Aucun fichier modifié pour l'instant",
  credits: "Crédits de cette session",
  balance: "Crédits utilisés · {{balance}} restants",
  noUsage: "Rien d'utilisé pour l'instant",
};

export default details;

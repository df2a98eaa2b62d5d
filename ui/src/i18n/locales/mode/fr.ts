import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "Demander avant de modifier",
  ask_hint: "Les modifications de fichiers et les commandes attendent votre accord",
  ask_short: "Demander d'abord",
  acceptEdits: "Modifier les fichiers automatiquement",
  acceptEdits_hint: "Les modifications s'appliquent ; les commandes attendent votre accord",
  acceptEdits_short: "Modification auto",
  auto: "Tout exécuter automatiquement",
  auto_hint: "Modifications et commandes s'exécutent ; les commandes destructrices demandent toujours",
  auto_short: "Entièrement automatique",
};

export default mode;

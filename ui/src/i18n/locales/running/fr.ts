import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} en cours",
  chipDone: "{{n}} terminés",
  title: "En cours",
  close: "Fermer",
  empty: "Rien n'est en cours.",
  turns: "En train de répondre",
  procs: "Processus en arrière-plan",
  cliNote: "Les processus que Claude Code ou Codex lancent avec leurs propres outils shell n'apparaissent pas ici.",
  open: "Ouvrir cette conversation",
  untitled: "Sans titre",
  tool: "Exécution de {{tool}} · {{time}}",
  stalled: "Aucune réponse depuis {{time}}",
  thinking: "En attente du modèle",
  approval: "En attente de votre approbation",
  unknown: "En cours",
  elapsed: "En cours depuis {{time}}",
  lastActivity: "dernière activité il y a {{time}}",
  stopTurn: "Arrêter",
  procRunning: "En cours · {{time}}",
  procExited: "Terminé avec le code {{code}} · il y a {{time}}",
  stopProc: "Arrêter",
  dismiss: "Retirer de la liste",
  loading: "Chargement…",
  noOutput: "Pas encore de sortie.",
};

export default running;

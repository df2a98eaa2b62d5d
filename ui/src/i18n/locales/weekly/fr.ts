import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "Ce que votre assistant a fait cette semaine ({{from}} au {{to}})",
  done: "{{n}} tâches terminées",
  failed: "{{n}} échouées",
  runs: "Travail planifié : {{list}}",
  bots: "Demandes depuis vos messageries : {{n}}",
  remote: "Commandes depuis quorvane.kr : {{n}}",
  services: "Utilisé : {{list}}",
  footer: "Ouvrez Vantrel pour voir chaque tâche.",
  toggle: "Rapport hebdomadaire « ce qu'a fait votre assistant »",
  toggleHint: "Chaque vendredi soir, un court résumé part vers votre messagerie (ou en notification) quand la semaine a été assez chargée.",
};

export default weekly;

import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "Mémoire",
  intro: "Ce que Vantrel retient d'une conversation à l'autre. L'agent y ajoute lui-même des éléments ; vous pouvez tout modifier ou supprimer.",
  autoReflect: "Apprendre après les tâches",
  autoReflectHint: "Après une tâche qui a utilisé plusieurs outils, un petit modèle la passe en revue et enregistre les faits durables en mémoire et les étapes reproductibles comme nouvelle compétence. Utilise un peu de crédit Quorvane ou votre clé Anthropic.",
  user: "À propos de vous",
  notes: "Notes",
  userPlaceholder: "ex. : je préfère des réponses courtes et les unités métriques",
  notesPlaceholder: "ex. : le site de la boutique se déploie depuis la branche main avec make deploy",
  add: "Ajouter",
  edit: "Modifier",
  delete: "Supprimer",
  save: "Enregistrer",
  cancel: "Annuler",
  empty: "Rien pour l'instant",
  soulTitle: "Personnalité",
  soulIntro: "La façon dont l'agent parle et travaille. Ajoutée à chaque conversation.",
  saved: "Enregistré",
};

export default memory;

import type { Shape } from "../../translate";
import type en from "./en";

const welcome: Shape<typeof en> = {
  title: "De quoi votre assistant doit-il s'occuper ?",
  intro: "Choisissez une tâche et elle s'exécute selon le planning : sur cet ordinateur, dans votre messagerie et votre calendrier, et dans les services Quorvane. Vous pouvez la modifier ou l'arrêter à tout moment.",
  start: "Commencer",
  signInFirst: "Connectez-vous pour continuer",
  assistantDescription: "Exécute vos kits de travail et vous répond sur vos messageries.",
  safetyTitle: "Il demande avant tout ce qui est irréversible",
  safetyAsks: "Les commandes du terminal et les suppressions attendent votre accord, et les exécutions en votre absence sautent ces étapes.",
  safetySecrets: "Il ne saisit jamais de mots de passe ni de numéros de carte dans des pages web.",
  safetyUndo: "Revenir en arrière dans une conversation restaure aussi les fichiers modifiés par ses outils de fichiers.",
  advancedIntro: "Développeur, ou envie d'utiliser votre propre Claude Code, Codex, clé d'API ou modèle local ?",
  advanced: "Le configurer moi-même",
};

export default welcome;

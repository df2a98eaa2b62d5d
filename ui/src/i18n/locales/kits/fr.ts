import type { Shape } from "../../translate";
import type en from "./en";

const kits: Shape<typeof en> = {
  title: "Kits de travail",
  intro: "Des tâches prêtes à l'emploi que vous activez une fois. Choisissez une heure et où envoyer le résultat ; l'agent fait le reste selon le planning.",
  billing: "Les kits tournent sur les moteurs de l'agent. Avec le moteur Quorvane, chaque exécution consomme des crédits comme toute autre tâche.",
  usesServices: "Utilise les services Quorvane",
  turnOn: "Activer",
  save: "Enregistrer",
  settings: "Réglages",
  removeConfirm: "Retirer le kit « {{name}} » ?",
  folder: "Dossier",
  folderHint: "Le kit travaille uniquement dans ce dossier.",
  folderPlaceholder: "ex. /home/me/Downloads",
  browse: "Parcourir",
  urls: "Pages à surveiller",
  urlsHint: "Une adresse par ligne, 20 au maximum.",
  topics: "Sujets",
  topicsHint: "Séparés par des virgules, ex. puces IA, batteries de VE",
  deliverHint: "Le résultat va dans un chat associé au bot. Sans chat, il s'affiche en notification de bureau.",
  needsMail: "Connectez d'abord un compte de messagerie dans Réglages > Messagerie et calendrier.",
  needsConnector: "Ce kit utilise vos services Quorvane (calendrier, documents, formulaires). Connectez-les une fois dans Réglages.",
  activated: "« {{name}} » est activé.",
  updated: "« {{name}} » enregistré.",
  items: {
    "morning-briefing": {
      name: "Briefing du matin",
      desc: "Un message chaque matin : l'agenda du jour, les e-mails en attente de réponse, le bilan des tâches d'hier et l'actualité de vos sujets. Répondez-y pour agir sur n'importe quel point.",
    },
    "inbox-triage": {
      name: "Tri de la boîte de réception",
      desc: "Chaque matin de semaine, trie le nouveau courrier entre ce qui vous concerne et ce qui peut attendre, et enregistre des brouillons de réponse à relire.",
    },
    "downloads-tidy": {
      name: "Ranger un dossier",
      desc: "Range chaque semaine les fichiers épars dans des dossiers par type et par mois. Ne supprime jamais rien.",
    },
    "weekly-report": {
      name: "Brouillon du rapport hebdo",
      desc: "Chaque vendredi, rédige votre rapport hebdomadaire à partir du calendrier et des fichiers modifiés, puis l'enregistre dans Quorvane Docs.",
    },
    "meeting-followup": {
      name: "Suivi des réunions",
      desc: "À la fin de chaque journée, liste les actions des réunions du jour dans un document suivi.",
    },
    "price-watch": {
      name: "Surveiller prix et concurrents",
      desc: "Vérifie chaque matin les pages choisies et ne vous signale que ce qui a changé.",
    },
    "forms-digest": {
      name: "Nouvelles réponses aux formulaires",
      desc: "Chaque soir, résume les nouvelles réponses à vos Quorvane Forms.",
    },
  },
  badge: "Kit",
};

export default kits;

import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/fr";
import running from "./running/fr";
import details from "./details/fr";
import origin from "./origin/fr";
import agents from "./agents/fr";
import character from "./character/fr";
import engine from "./engine/fr";
import mode from "./mode/fr";
import memory from "./memory/fr";
import skills from "./skills/fr";
import settings from "./settings/fr";
import provider from "./provider/fr";
import tools from "./tools/fr";
import mcp from "./mcp/fr";
import schedules from "./schedules/fr";
import weekday from "./weekday/fr";
import setup from "./setup/fr";
import signin from "./signin/fr";
import clis from "./clis/fr";
import office from "./office/fr";
import kits from "./kits/fr";
import weekly from "./weekly/fr";
import welcome from "./welcome/fr";
import monitor from "./monitor/fr";
import bots from "./bots/fr";
import messengers from "./messengers/fr";
import phone from "./phone/fr";
import mailAccounts from "./mailAccounts/fr";
import cloud from "./cloud/fr";
import remote from "./remote/fr";

const fr: Shape<English> = {
  app: { name: "Vantrel", tagline: "Des agents personnels sur votre propre ordinateur" },
  nav: {
    menu: "Menu",
    chat: "Discussion",
    office: "Bureau",
    memory: "Mémoire",
    kits: "Kits",
    skills: "Compétences",
    schedules: "Planifications",
    bots: "Bots",
    cloud: "Cloud",
    settings: "Réglages",
    agent: "Agent",
    running: "En cours",
    account: "Compte",
    sessions: "Conversations",
    today: "Aujourd'hui",
    yesterday: "Hier",
    week: "7 derniers jours",
    older: "Plus ancien",
    noSessions: "Aucune conversation pour l'instant",
    noResults: "Aucun résultat",
    botsRunning: "Bot {{names}} en cours",
    creditsShort: "{{credits}} cr",
    agents: "Agents",
    addAgent: "Ajouter",
    newSession: "Nouvelle session",
    search: "Rechercher dans les conversations",
    delete: "Supprimer la conversation",
    deleteConfirm: "Supprimer cette conversation ? Cette action est irréversible.",
  },
  account: {
    ...signin,
    signIn: "Se connecter",
    expired: "Votre session Quorvane a expiré. Reconnectez-vous pour utiliser vos crédits.",
    browserDoneTitle: "Connecté",
    browserDoneBody: "Vous pouvez fermer cet onglet et revenir à Vantrel.",
    browserErrorTitle: "Échec de la connexion",
    browserErrorBody: "Revenez à Vantrel et réessayez.",
    signInUnavailable: "La connexion n'est pas encore disponible dans cette version.",
    cancel: "Annuler",
  },
  update: {
    checkFailed: "Impossible de rechercher des mises à jour.",
    off: "Les mises à jour sont désactivées dans cette version. Les nouvelles versions viennent de là où vous avez obtenu cette copie de Vantrel.",
    packaged: "Vantrel ne peut pas se mettre à jour lui-même ici. Installez la nouvelle version comme vous avez installé celle-ci, par exemple avec votre gestionnaire de paquets.",
    upToDate: "Vous avez la dernière version.",
    failed:
      "La mise à jour n'a pas pu être installée. Réessayez ou téléchargez-la depuis le site de Vantrel.",
    downloading: "Téléchargement… {{percent}} %",
    available: "La version {{version}} est disponible",
    installing: "Installation en cours. L’app va redémarrer.",
    hint: "Les tâches en cours s’arrêtent pendant le redémarrage de l’app.",
    install: "Mettre à jour",
    download: "Télécharger la mise à jour",
    checking: "Vérification…",
    check: "Rechercher des mises à jour",
    downloadFailed: "Échec du téléchargement : {{reason}}",
    verifyFailed: "Le fichier téléchargé ne correspond pas à la version publiée.",
  },
  connection: {
    downTitle: "Vantrel ne fonctionne pas",
    downBody: "Relancez-le là où vous l’aviez lancé, puis ouvrez dans un nouvel onglet la nouvelle adresse qu’il affiche. Ce que vous avez saisi ne reste que dans cet onglet : copiez d’ici vers le nouveau ce dont vous avez besoin.",
    down: "Vantrel ne fonctionne pas. Relancez-le, puis ouvrez la nouvelle adresse qu’il affiche.",
    restartingTitle: "Vantrel redémarre pour terminer la mise à jour",
    restartingBody: "Il affichera une nouvelle adresse là où il a été lancé. Ouvrez cette adresse pour continuer.",
    replacedTitle: "Vantrel a été relancé",
    updatedTitle: "Vantrel a redémarré avec la nouvelle version",
    replacedBody: "Cet onglet appartient au lancement précédent. Une nouvelle adresse a été affichée là où Vantrel a été lancé : ouvrez celle-ci.",
    replaced: "Vantrel a été relancé. Ouvrez la nouvelle adresse affichée là où il a été lancé.",
    stalledTitle: "Vantrel ne répond pas à cet onglet",
    stalledBody: "Ses requêtes attendent et aucune n’a reçu de réponse. Si de nombreux onglets de Vantrel sont ouverts dans ce navigateur, fermez-en quelques-uns ; cet onglet reprendra de lui-même dès que Vantrel répondra.",
  },
  tab: {
    tooLarge: "{{name}} dépasse {{mb}} Mo",
    folderTitle: "Choisir un dossier",
    folderBody: "Saisissez le chemin d’un dossier de l’ordinateur sur lequel Vantrel fonctionne.",
    folderPlaceholder: "/home/vous/projet",
    folderChoose: "Utiliser ce dossier",
    folderNotAbsolute: "Saisissez le chemin complet, commençant par / (ou ~ pour votre dossier personnel).",
    folderNotFound: "Il n’y a pas de dossier à {{path}}.",
    notAFolder: "{{path}} est un fichier, pas un dossier.",
    pageBlocked: "Le navigateur a empêché l’ouverture d’une page.",
    openPage: "Ouvrir {{host}}",
    openFolderFailed: "Le dossier n’a pas pu être ouvert ici. Il se trouve dans {{path}}, sur l’ordinateur où Vantrel fonctionne.",
  },
  computer: { operating: "L'agent a le contrôle", stop: "Arrêter" },
  common: {
    close: "Fermer",
    confirm: "Confirmer",
    loading: "Chargement…",
    optional: "Facultatif",
    notAvailable: "Pas encore disponible",
    notAvailableHint: "Cette partie de Vantrel n'est pas encore incluse dans cette version.",
  },
  errors: {
    BUSY: "Cette conversation est toujours en cours.",
    NOT_SIGNED_IN: "Connectez-vous d'abord à Quorvane.",
    SIGN_IN_REQUIRED: "Connectez-vous à Quorvane pour utiliser ceci.",
    INVALID_CREDENTIALS: "E-mail ou mot de passe incorrect.",
    INSUFFICIENT_TOKENS: "Crédits Quorvane insuffisants.",
    TOKEN_CHECK_UNAVAILABLE: "Impossible de vérifier vos crédits. Réessayez dans un instant.",
    CLAUDE_NOT_INSTALLED: "Claude Code n'est pas installé. Voir Réglages > Moteurs.",
    CODEX_NOT_INSTALLED: "La CLI Codex n'est pas installée. Voir Réglages > Moteurs.",
    API_KEY_REQUIRED: "Ajoutez une clé API dans Réglages > Moteurs.",
    MODEL_REQUIRED: "Indiquez un nom de modèle dans Réglages > Moteurs.",
    INVALID_API_KEY: "La clé API a été refusée.",
    NETWORK_ERROR: "Erreur réseau. Vérifiez votre connexion.",
    INVALID_BOT_TOKEN: "Ce jeton de bot n'a pas fonctionné.",
    KEYCHAIN_UNAVAILABLE: "Impossible d'enregistrer dans le trousseau du système.",
    SIGN_IN_CANCELLED: "La connexion a été annulée.",
    SIGN_IN_TIMEOUT: "La connexion a pris trop de temps.",
    CONNECTOR_EXPIRED: "La connexion à Quorvane a expiré. Reconnectez-vous dans les Réglages.",
    VALIDATION_ERROR: "Vérifiez les valeurs indiquées.",
    CLI_AUTH:
      "Claude Code n'est pas connecté. Ouvrez un terminal, lancez `claude` et connectez-vous avec votre forfait Claude.",
    CODEX_AUTH: "Codex n'est pas connecté. Ouvrez un terminal et lancez `codex login`.",
    CLI_FAILED: "Le moteur s'est arrêté sur une erreur. Les détails sont ci-dessous.",
    MCP_SERVER_FAILED: "Un serveur MCP est injoignable.",
    LOCAL_SERVER_DOWN:
      "Le serveur de modèles local ne tourne pas. Ouvrez l'application et réessayez.",
    NO_AGENT: "Créez d'abord un agent.",
    NO_ENGINE: "Cet agent n'a aucun moteur. Ajoutez-en un dans les réglages de l'agent.",
    NO_ENGINE_READY:
      "Aucun des moteurs de cet agent n'a pu répondre. Vérifiez l'ordre de ses moteurs.",
    CLI_LIMIT:
      "Ce compte a atteint sa limite d'utilisation. Ajoutez un autre compte dans Réglages > Moteurs pour continuer automatiquement.",
    NO_CLI_ACCOUNT:
      "Tous les comptes de cette CLI sont désactivés ou non connectés. Vérifiez Réglages > Moteurs.",
    TOO_MANY_ACCOUNTS: "Vous pouvez ajouter jusqu'à 10 comptes par CLI.",
    STEP_LIMIT: 'Arrêté après 40 étapes sans avoir terminé. Envoyez "continue" pour poursuivre.',
    USER_INTERRUPTED: "Vous avez arrêté l'agent qui contrôlait l'ordinateur.",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default fr;

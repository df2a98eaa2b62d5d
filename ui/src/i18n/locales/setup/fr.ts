import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "Connecté. Vous pouvez commencer une conversation.",
  servicesTitle: "Connecter les services Quorvane",
  servicesBody: "L'agent peut alors utiliser les services Quorvane (documents, stockage, présentations, agenda, images Velm et plus). Le navigateur s'ouvre une fois pour approuver.",
  waitingBrowser: "Approuvez la connexion dans votre navigateur…",
  openSignIn: "Le navigateur ne s'est pas ouvert ? Ouvrir la page de connexion",
  codeHint: "Si la page affiche un code, collez-le ici.",
  codePlaceholder: "Code de la page de connexion",
  submitCode: "Envoyer",
  cancel: "Annuler",
  installNotFound:
    "L'installation est terminée mais l'application ne trouve pas le programme. Cliquez sur Vérifier à nouveau, ou indiquez son chemin dans les Réglages.",
  openai: "Un autre serveur compatible OpenAI ? Indiquez son adresse et son modèle dans les Réglages",
  quorvane: { body: "Connectez-vous à Quorvane et payez à l'usage avec des crédits. Ensuite, un clic de plus connecte les services Quorvane." },
  anthropic: { body: "Collez une clé API de l'Anthropic Console. Elle est stockée dans le trousseau du système." },
  claude: {
    installing: "Installation de Claude Code…",
    approveHint: "Connectez-vous avec le compte Claude qui a votre offre Pro ou Max, puis revenez ici.",
    installAndConnect: "Installer et se connecter avec Claude",
    connect: "Se connecter avec Claude",
    installNote: "Installe le Claude Code officiel depuis npm dans votre dossier utilisateur. Node.js est requis ; aucun droit administrateur.",
  },
  codex: {
    installing: "Installation de Codex CLI…",
    approveHint: "Connectez-vous avec le compte ChatGPT qui a votre offre, puis revenez ici.",
    installAndConnect: "Installer et se connecter avec ChatGPT",
    connect: "Se connecter avec ChatGPT",
    installNote: "Installe le Codex CLI officiel d'OpenAI avec npm dans votre dossier utilisateur. Node.js est requis ; aucun droit administrateur.",
  },
  opencode: {
    installing: "Installation d'OpenCode…",
    installAndConnect: "Installer OpenCode",
    connect: "Installer OpenCode",
    installNote: "Installe l'OpenCode CLI officiel depuis npm dans votre dossier utilisateur ; Node.js est donc requis.",
  },
  recheck: "Vérifier à nouveau",
};

export default setup;

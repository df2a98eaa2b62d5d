import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Abonnement Claude (Claude Code)",
  claudeBody: "Installez Claude Code et lancez `claude` une fois dans un terminal pour vous connecter avec votre offre Claude. Vantrel le lance ensuite pour vous.",
  codexTitle: "Abonnement Codex (Codex CLI)",
  codexBody: "Installez Codex CLI et lancez `codex login` une fois pour vous connecter avec ChatGPT.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "Installez OpenCode CLI. Il répond tout de suite avec les modèles gratuits OpenCode Zen ; pour vos propres fournisseurs (Anthropic, OpenAI, Z.AI et d'autres), lancez `opencode auth login` dans un terminal.",
  installed: "Installé {{version}}",
  notFound: "Introuvable",
  signedIn: "Connecté",
  installGuide: "Guide d'installation",
  accounts: {
    title: "Comptes et priorité",
    intro: "Ajoutez d'autres comptes pour ce CLI. L'agent les utilise de haut en bas et, quand l'un atteint sa limite d'utilisation, il poursuit la même réponse avec le suivant.",
    defaultName: "Compte par défaut",
    nextUp: "Les prochaines réponses utilisent « {{name}} ».",
    noneUsable: "Aucun compte ne peut répondre pour l'instant. Connectez-vous ou activez un compte.",
    labelPlaceholder: "Nom du compte (ex. Travail)",
    active: "Utilisé",
    defaultBadge: "Votre connexion habituelle",
    limitedUntil: "Limite jusqu'à {{time}}",
    skippedUntil: "Connexion échouée, ignoré jusqu'à {{time}}",
    retry: "Réessayer",
    useNow: "Utiliser ce compte",
    enabled: "Utiliser ce compte",
    moveUp: "Monter",
    moveDown: "Descendre",
    signIn: "Se connecter à ce compte",
    add: "Ajouter un compte",
    removeConfirm: "Supprimer « {{name}} » ? Sa connexion sur cet ordinateur est aussi effacée.",
    note: "N'ajoutez que vos propres comptes. Chaque fournisseur a ses règles sur l'usage de plusieurs comptes ; vérifiez ses conditions.",
  },
};

export default clis;

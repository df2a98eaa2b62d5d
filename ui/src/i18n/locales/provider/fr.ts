import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "Une seule clé pour des centaines de modèles d’Anthropic, OpenAI, Google, DeepSeek et d’autres. Seuls les modèles capables d’utiliser des outils sont listés.",
    ollama: "Exécute des modèles ouverts sur votre ordinateur. Sans clé, sans frais, hors ligne. Les petits modèles gèrent parfois mal les outils.",
    lmstudio: "Exécute des modèles ouverts sur votre ordinateur via le serveur local de LM Studio. Aucune clé nécessaire.",
    zai: "Modèles GLM de Z.ai. Choisissez GLM Coding Plan si votre clé provient de cette offre.",
    deepseek: "Modèles DeepSeek via l’API officielle de DeepSeek.",
    gemini: "Modèles Gemini via le point d’accès compatible OpenAI de Google. Obtenez la clé dans Google AI Studio.",
    groq: "Modèles ouverts rapides hébergés chez Groq.",
    mistral: "Modèles Mistral via l’API officielle de Mistral.",
    xai: "Modèles Grok via l’API de xAI.",
  },
  local: "Sur cet ordinateur",
  cloud: "Clé d’API",
  addToAgent: "Prêt. Ajoutez-le à la priorité des moteurs d’un agent.",
  plan: "Offre",
  endpoints: {
    zai: {
      default: "API (paiement à l’usage)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "Clé d’API enregistrée dans le trousseau du système",
  removeKey: "Supprimer la clé",
  getKey: "Obtenir une clé d’API {{name}}",
  keyLabel: "Clé d’API {{name}}",
  keyPlaceholder: "Collez votre clé d’API",
  keySaved: "Clé enregistrée",
  keyNote: "La clé est stockée uniquement dans le trousseau du système et n’est envoyée qu’à ce fournisseur.",
  notRunning: "{{name}} ne tourne pas sur cet ordinateur.",
  running: "{{name}} tourne sur cet ordinateur.",
  download: "Télécharger {{name}}",
  startHint: {
    ollama: "Installez Ollama et ouvrez-le, puis appuyez sur Vérifier à nouveau. Il exécute des modèles gratuitement sur votre ordinateur.",
    lmstudio: "Installez LM Studio, téléchargez un modèle et activez son serveur local, puis appuyez sur Vérifier à nouveau.",
  },
  address: "Adresse du serveur",
  model: "Modèle",
  loadingModels: "Chargement des modèles…",
  reloadModels: "Recharger la liste",
  noModels: "{{name}} n’a pas encore de modèle. Téléchargez-en un dans l’application {{name}}, puis rechargez la liste.",
};

export default provider;

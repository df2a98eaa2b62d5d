import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "Serveurs MCP",
  intro: "Ajoutez vos propres serveurs MCP. Chaque moteur peut utiliser leurs outils : les moteurs natifs directement, Claude Code et Codex via leurs propres réglages MCP.",
  add: "Ajouter un serveur",
  name: "Nom",
  nameHint: "Lettres minuscules, chiffres et tirets",
  type: "Type",
  http: "Distant (HTTP)",
  stdio: "Commande locale",
  url: "URL du serveur",
  token: "Jeton Bearer",
  tokenSaved: "Un jeton est enregistré dans le trousseau du système. Laissez vide pour le garder.",
  optional: "facultatif",
  command: "Commande",
  args: "Arguments",
  argsHint: "Séparez par des espaces ; mettez les chemins avec espaces entre guillemets",
  stdioWarning: "Les commandes locales s’exécutent sur cet ordinateur avec vos droits. N’ajoutez que des serveurs de confiance.",
  empty: "Aucun serveur MCP pour l’instant.",
  test: "Tester",
  testOk: "Connecté · {{count}} outils",
  enabled: "Activé",
  delete: "Supprimer le serveur",
  deleteConfirm: "Supprimer le serveur MCP « {{name}} » ?",
  permissionNote: "En mode « Demander avant de modifier », chaque appel d’outil MCP doit être approuvé ; Claude Code les refuse dans ce mode.",
  save: "Enregistrer",
};

export default mcp;

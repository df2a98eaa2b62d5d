import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "La connexion est facultative. Elle débloque les crédits Quorvane et les services Quorvane (documents, stockage, présentations, images Velm et plus) comme outils ; tout le reste fonctionne sans compte.",
  waitingBrowser: "Terminez la connexion dans votre navigateur…",
  cancel: "Annuler",
  google: "Continuer avec Google",
  apple: "Continuer avec Apple",
  or: "ou",
  email: "E-mail",
  password: "Mot de passe",
  createAccount: "Créer un compte",
  forgot: "Mot de passe oublié ?",
  title: "Compte Quorvane",
  signedInAs: "Connecté en tant que {{email}}",
  credits: "{{credits}} crédits",
  topUp: "Obtenir des crédits",
  signOut: "Se déconnecter",
  localNote: "La déconnexion conserve vos conversations, votre mémoire et vos compétences sur cet ordinateur.",
  connect: "Connecter",
  connector: "Services Quorvane",
  connected: "Connecté · {{count}} outils",
  connectorBody: "Laissez l'agent utiliser vos services Quorvane via le connecteur MCP officiel. Chaque appel d'outil consomme des crédits.",
  disconnect: "Déconnecter",
  connecting: "En attente du navigateur…",
  useConnector: "Utiliser les services Quorvane dans les conversations",
};

export default signin;

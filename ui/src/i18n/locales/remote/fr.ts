import type { Shape } from "../../translate";
import type en from "./en";

const remote: Shape<typeof en> = {
  title: "Contrôle à distance",
  intro: "Envoyez des commandes aux agents de cet ordinateur depuis la page des agents sur quorvane.kr. Elles s'exécutent ici avec le mode d'autorisation et le dossier de chaque agent, et les demandes d'approbation s'affichent ici et sur le web.",
  allow: "Autoriser le contrôle à distance",
  allowHint: "Désactivé tant que vous ne l'activez pas. Le désactiver ou vous déconnecter déconnecte cet ordinateur du web.",
  signInFirst: "Connectez-vous à Quorvane pour autoriser le contrôle à distance.",
  connected: "Connecté",
  offline: "Quorvane est injoignable, nouvelle tentative",
  connecting: "Connexion…",
  running: "{{count}} en cours",
  openWeb: "Ouvrir la page des agents",
  revoked: "Cet ordinateur a été déconnecté sur le web, le contrôle à distance a donc été désactivé. Réactivez-le pour vous reconnecter.",
  alias: "Alias",
  aliasHint: "Affiché sur la page des agents de quorvane.kr pour distinguer vos ordinateurs. 60 caractères maximum.",
  memo: "Mémo",
  memoHint: "Texte brut, 2 000 caractères maximum, synchronisé avec quorvane.kr.",
  pending: "Enregistré ici. La synchronisation se fera à la reconnexion de cet ordinateur.",
  rejected: "Quorvane a refusé une mise à jour, nouvelle tentative",
  expired: "Connexion expirée",
  signInExpired: "Votre connexion à Quorvane a expiré, cet ordinateur ne se synchronise donc plus. Reconnectez-vous pour rétablir le lien.",
  deviceLimit: "Votre compte a déjà autant d'ordinateurs connectés qu'il le permet. Déconnectez-en un sur la page des agents, puis réactivez le contrôle à distance.",
};

export default remote;

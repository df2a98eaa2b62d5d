import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "Mail et agenda",
  intro: "Connectez Gmail ou Outlook en un clic au lieu d'un mot de passe d'application. L'agent peut alors lire votre boîte de réception, enregistrer des brouillons de réponse et voir votre agenda. Il n'envoie ni ne supprime jamais de mail de lui-même.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Connecter Google", microsoft: "Connecter Microsoft" },
  remove: "Déconnecter",
  removeConfirm: "Déconnecter {{email}} ? Les bots et kits qui l'utilisent s'arrêtent jusqu'à une nouvelle connexion.",
  connected: "{{email}} connecté",
  unavailable: "Ce bouton n'est pas encore disponible dans cette version.",
  privacy: "Les connexions restent dans le trousseau de votre système. Le mail est lu sur cet ordinateur et n'est pas stocké sur les serveurs Quorvane.",
};

export default mailAccounts;

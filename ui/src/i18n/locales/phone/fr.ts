import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "Demander depuis votre téléphone",
  intro: "Envoyez du travail à cet ordinateur quand vous êtes dehors et approuvez les étapes risquées depuis votre téléphone.",
  messengerTitle: "Depuis votre messagerie",
  messengerBody: "Écrivez à votre bot Telegram (ou Discord, Slack, Signal, e-mail). Il tourne sur cet ordinateur et les serveurs Quorvane ne sont pas impliqués.",
  connectTelegram: "Connecter Telegram",
  webTitle: "Depuis n'importe quel navigateur",
  webBody: "Ouvrez la page agent de votre compte Quorvane sur votre téléphone et envoyez des commandes aux agents de cet ordinateur.",
  relayNotice: "Les commandes et réponses web passent par les serveurs Quorvane et sont conservées 30 jours. Les bots de messagerie n'utilisent pas ce relais.",
  approveTitle: "Approuver depuis votre téléphone",
  approveBody: "Quand l'agent veut lancer une commande ou supprimer un fichier, vous recevez la demande là où vous avez demandé.",
  approveNote: "Répondez /approve ou /deny dans la messagerie, ou autorisez la demande sur la page agent de votre compte.",
};

export default phone;

import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "E-mail e agenda",
  intro: "Conecte o Gmail ou o Outlook com um clique em vez de uma senha de app. O agente poderá ler sua caixa de entrada, salvar rascunhos de resposta e ver sua agenda. Ele nunca envia nem apaga e-mails sozinho.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Conectar Google", microsoft: "Conectar Microsoft" },
  remove: "Desconectar",
  removeConfirm: "Desconectar {{email}}? Bots e kits que o usam param até você conectar de novo.",
  connected: "{{email}} conectado",
  unavailable: "Este botão ainda não está disponível nesta versão.",
  privacy: "Os logins ficam no chaveiro do seu sistema. O e-mail é lido neste computador e não é guardado nos servidores da Quorvane.",
};

export default mailAccounts;

import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "Peça pelo telefone",
  intro: "Envie trabalho para este computador quando estiver fora e aprove passos arriscados pelo telefone.",
  messengerTitle: "Pelo seu mensageiro",
  messengerBody: "Escreva ao seu bot do Telegram (ou Discord, Slack, Signal, e-mail). Ele roda neste computador e os servidores da Quorvane não participam.",
  connectTelegram: "Conectar Telegram",
  webTitle: "De qualquer navegador",
  webBody: "Abra a página do agente da sua conta Quorvane no telefone e envie comandos aos agentes deste computador.",
  relayNotice: "Comandos e respostas pela web passam pelos servidores da Quorvane e ficam guardados por 30 dias. Os bots de mensagens não usam esse relé.",
  approveTitle: "Aprove pelo telefone",
  approveBody: "Quando o agente quiser executar um comando ou apagar um arquivo, você recebe o pedido onde perguntou.",
  approveNote: "Responda /approve ou /deny no mensageiro, ou permita o pedido na página do agente da sua conta.",
};

export default phone;

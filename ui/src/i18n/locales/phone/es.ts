import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "Pide desde tu teléfono",
  intro: "Envía trabajo a este ordenador cuando estés fuera y aprueba los pasos arriesgados desde tu teléfono.",
  messengerTitle: "Desde tu mensajería",
  messengerBody: "Escribe a tu bot de Telegram (o Discord, Slack, Signal, correo). Se ejecuta en este ordenador y los servidores de Quorvane no intervienen.",
  connectTelegram: "Conectar Telegram",
  webTitle: "Desde cualquier navegador",
  webBody: "Abre la página del agente de tu cuenta de Quorvane en el teléfono y envía órdenes a los agentes de este ordenador.",
  relayNotice: "Las órdenes y respuestas web pasan por los servidores de Quorvane y se guardan 30 días. Los bots de mensajería no usan ese relé.",
  approveTitle: "Aprueba desde tu teléfono",
  approveBody: "Cuando el agente quiera ejecutar un comando o borrar un archivo, recibirás la solicitud donde preguntaste.",
  approveNote: "Responde /approve o /deny en la mensajería, o permite la solicitud en la página del agente de tu cuenta.",
};

export default phone;

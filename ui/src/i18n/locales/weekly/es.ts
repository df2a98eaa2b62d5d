import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "Lo que hizo tu asistente esta semana ({{from}} a {{to}})",
  done: "{{n}} tareas terminadas",
  failed: "{{n}} fallidas",
  runs: "Trabajo programado: {{list}}",
  bots: "Peticiones desde tus mensajerías: {{n}}",
  remote: "Órdenes desde quorvane.kr: {{n}}",
  services: "Usado: {{list}}",
  footer: "Abre Vantrel para ver cada tarea.",
  toggle: "Informe semanal \"lo que hizo tu asistente\"",
  toggleHint: "Cada viernes por la tarde, un breve resumen llega a tu mensajería (o como notificación) si hubo suficiente trabajo esa semana.",
};

export default weekly;

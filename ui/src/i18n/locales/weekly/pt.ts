import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "O que seu assistente fez nesta semana ({{from}} a {{to}})",
  done: "{{n}} tarefas concluídas",
  failed: "{{n}} com falha",
  runs: "Trabalho agendado: {{list}}",
  bots: "Pedidos dos seus mensageiros: {{n}}",
  remote: "Comandos de quorvane.kr: {{n}}",
  services: "Usado: {{list}}",
  footer: "Abra o Vantrel para ver cada tarefa.",
  toggle: "Relatório semanal \"o que seu assistente fez\"",
  toggleHint: "Toda sexta à noite, um resumo curto vai para seu mensageiro (ou uma notificação) quando houve trabalho suficiente na semana.",
};

export default weekly;

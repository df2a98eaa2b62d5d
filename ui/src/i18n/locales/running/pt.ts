import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} em execução",
  chipDone: "{{n}} concluídos",
  title: "Em execução",
  close: "Fechar",
  empty: "Nada em execução.",
  turns: "Respondendo",
  procs: "Processos em segundo plano",
  cliNote: "Processos que o Claude Code ou o Codex iniciam com suas próprias ferramentas de shell não aparecem aqui.",
  open: "Abrir esta conversa",
  untitled: "Sem título",
  tool: "Executando {{tool}} · {{time}}",
  stalled: "Sem resposta há {{time}}",
  thinking: "Aguardando o modelo",
  approval: "Aguardando sua aprovação",
  unknown: "Trabalhando",
  elapsed: "Em execução há {{time}}",
  lastActivity: "última atividade há {{time}}",
  stopTurn: "Parar",
  procRunning: "Em execução · {{time}}",
  procExited: "Encerrado com o código {{code}} · há {{time}}",
  stopProc: "Parar",
  dismiss: "Remover da lista",
  loading: "Carregando…",
  noOutput: "Nenhuma saída ainda.",
};

export default running;

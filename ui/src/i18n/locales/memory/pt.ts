import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "Memória",
  intro: "O que o Vantrel lembra entre conversas. O agente acrescenta coisas por conta própria; você pode editar ou remover qualquer item.",
  autoReflect: "Aprender após as tarefas",
  autoReflectHint: "Depois de uma tarefa que usou várias ferramentas, um modelo pequeno a revisa e salva fatos duradouros na memória e passos repetíveis como uma nova habilidade. Usa um pouco de crédito Quorvane ou sua chave da Anthropic.",
  user: "Sobre você",
  notes: "Notas",
  userPlaceholder: "ex.: prefiro respostas curtas e unidades métricas",
  notesPlaceholder: "ex.: o site da loja é publicado a partir do branch main com make deploy",
  add: "Adicionar",
  edit: "Editar",
  delete: "Excluir",
  save: "Salvar",
  cancel: "Cancelar",
  empty: "Nada ainda",
  soulTitle: "Personalidade",
  soulIntro: "Como o agente fala e trabalha. É adicionada a todas as conversas.",
  saved: "Salvo",
};

export default memory;

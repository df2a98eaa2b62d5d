import type { Shape } from "../../translate";
import type en from "./en";

const kits: Shape<typeof en> = {
  title: "Kits de trabalho",
  intro: "Tarefas prontas que você ativa uma vez. Escolha um horário e para onde enviar o resultado; o agente faz o resto no horário.",
  billing: "Os kits rodam nos motores do agente. Com o motor Quorvane, cada execução usa créditos como qualquer outra tarefa.",
  usesServices: "Usa serviços Quorvane",
  turnOn: "Ativar",
  save: "Salvar",
  settings: "Configurações",
  removeConfirm: "Remover o kit \"{{name}}\"?",
  folder: "Pasta",
  folderHint: "O kit trabalha somente dentro desta pasta.",
  folderPlaceholder: "ex.: /home/me/Downloads",
  browse: "Procurar",
  urls: "Páginas a acompanhar",
  urlsHint: "Um endereço por linha, até 20.",
  topics: "Tópicos",
  topicsHint: "Separados por vírgula, ex.: chips de IA, baterias de VE",
  deliverHint: "O resultado vai para um chat pareado com o bot. Sem um, aparece como notificação na área de trabalho.",
  needsMail: "Conecte primeiro uma conta de e-mail em Configurações > E-mail e agenda.",
  needsConnector: "Este kit usa seus serviços Quorvane (agenda, documentos, formulários). Conecte-os uma vez em Configurações.",
  activated: "\"{{name}}\" está ativado.",
  updated: "\"{{name}}\" salvo.",
  items: {
    "morning-briefing": {
      name: "Resumo da manhã",
      desc: "Uma mensagem toda manhã: a agenda de hoje, e-mails aguardando resposta, como foram as tarefas de ontem e notícias dos seus tópicos. Responda para agir em qualquer item.",
    },
    "inbox-triage": {
      name: "Triagem da caixa de entrada",
      desc: "Toda manhã de dia útil, separa os e-mails novos entre o que precisa de você e o que pode esperar, e salva rascunhos de resposta para você conferir.",
    },
    "downloads-tidy": {
      name: "Organizar uma pasta",
      desc: "Toda semana organiza arquivos soltos em pastas por tipo e mês. Nunca apaga nada.",
    },
    "weekly-report": {
      name: "Rascunho do relatório semanal",
      desc: "Toda sexta-feira, redige seu relatório semanal a partir da agenda e dos arquivos alterados e o salva no Quorvane Docs.",
    },
    "meeting-followup": {
      name: "Acompanhamento de reuniões",
      desc: "No fim de cada dia útil, lista as ações das reuniões de hoje em um documento contínuo.",
    },
    "price-watch": {
      name: "Acompanhar preços e concorrentes",
      desc: "Confere toda manhã as páginas escolhidas e avisa só o que mudou.",
    },
    "forms-digest": {
      name: "Novas respostas de formulários",
      desc: "Toda noite, resume as novas respostas dos seus Quorvane Forms.",
    },
  },
  badge: "Kit",
};

export default kits;

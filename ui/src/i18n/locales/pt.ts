import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/pt";
import running from "./running/pt";
import details from "./details/pt";
import origin from "./origin/pt";
import agents from "./agents/pt";
import character from "./character/pt";
import engine from "./engine/pt";
import mode from "./mode/pt";
import memory from "./memory/pt";
import skills from "./skills/pt";
import settings from "./settings/pt";
import provider from "./provider/pt";
import tools from "./tools/pt";
import mcp from "./mcp/pt";
import schedules from "./schedules/pt";
import weekday from "./weekday/pt";
import setup from "./setup/pt";
import signin from "./signin/pt";
import clis from "./clis/pt";
import office from "./office/pt";
import kits from "./kits/pt";
import weekly from "./weekly/pt";
import welcome from "./welcome/pt";
import monitor from "./monitor/pt";
import bots from "./bots/pt";
import messengers from "./messengers/pt";
import phone from "./phone/pt";
import mailAccounts from "./mailAccounts/pt";
import cloud from "./cloud/pt";
import remote from "./remote/pt";

const pt: Shape<English> = {
  app: { name: "Vantrel", tagline: "Agentes pessoais no seu próprio computador" },
  nav: {
    menu: "Menu",
    chat: "Chat",
    office: "Escritório",
    memory: "Memória",
    kits: "Kits",
    skills: "Habilidades",
    schedules: "Agendamentos",
    bots: "Bots",
    cloud: "Nuvem",
    settings: "Configurações",
    agent: "Agente",
    running: "Em execução",
    account: "Conta",
    sessions: "Conversas",
    today: "Hoje",
    yesterday: "Ontem",
    week: "Últimos 7 dias",
    older: "Mais antigas",
    noSessions: "Nenhuma conversa ainda",
    noResults: "Nenhum resultado",
    botsRunning: "Bot do {{names}} em execução",
    creditsShort: "{{credits}} cr",
    agents: "Agentes",
    addAgent: "Adicionar",
    newSession: "Nova sessão",
    search: "Pesquisar conversas",
    delete: "Excluir conversa",
    deleteConfirm: "Excluir esta conversa? Isso não pode ser desfeito.",
  },
  account: {
    ...signin,
    signIn: "Entrar",
    expired: "Sua sessão do Quorvane expirou. Entre de novo para usar créditos.",
    browserDoneTitle: "Você entrou",
    browserDoneBody: "Pode fechar esta aba e voltar ao Vantrel.",
    browserErrorTitle: "Falha ao entrar",
    browserErrorBody: "Volte ao Vantrel e tente de novo.",
    signInUnavailable: "Entrar ainda não está disponível nesta versão.",
    cancel: "Cancelar",
  },
  update: {
    checkFailed: "Não foi possível verificar atualizações.",
    off: "As atualizações estão desativadas nesta versão. As novas versões vêm de onde você obteve esta cópia do Vantrel.",
    packaged: "O Vantrel não pode se atualizar sozinho aqui. Instale a nova versão como instalou esta, por exemplo com o gerenciador de pacotes.",
    upToDate: "Você está na versão mais recente.",
    failed:
      "Não foi possível instalar a atualização. Tente de novo ou baixe-a no site do Vantrel.",
    downloading: "Baixando… {{percent}}%",
    available: "A versão {{version}} está disponível",
    installing: "Instalando. O app vai reiniciar.",
    hint: "As tarefas em andamento param enquanto o app reinicia.",
    install: "Atualizar agora",
    download: "Baixar atualização",
    checking: "Verificando…",
    check: "Verificar atualizações",
    downloadFailed: "O download falhou: {{reason}}",
    verifyFailed: "O arquivo baixado não corresponde à versão publicada.",
  },
  connection: {
    downTitle: "O Vantrel não está em execução",
    downBody: "Inicie-o de novo onde você o iniciou antes e abra em uma nova aba o novo endereço que ele mostrar. O que você digitou fica só nesta aba: copie daqui para a nova o que precisar.",
    down: "O Vantrel não está em execução. Inicie-o de novo e abra o novo endereço que ele mostrar.",
    restartingTitle: "O Vantrel está reiniciando para concluir a atualização",
    restartingBody: "Ele mostrará um novo endereço onde foi iniciado. Abra esse endereço para continuar.",
    replacedTitle: "O Vantrel foi iniciado de novo",
    updatedTitle: "O Vantrel reiniciou com a nova versão",
    replacedBody: "Esta aba é da execução anterior. Um novo endereço foi mostrado onde o Vantrel foi iniciado: abra esse.",
    replaced: "O Vantrel foi iniciado de novo. Abra o novo endereço mostrado onde ele foi iniciado.",
    stalledTitle: "O Vantrel não responde a esta aba",
    stalledBody: "Os pedidos desta aba estão esperando e nenhum foi respondido. Se houver muitas abas do Vantrel abertas neste navegador, feche algumas; esta aba continua sozinha assim que o Vantrel responder.",
  },
  tab: {
    tooLarge: "{{name}} tem mais de {{mb}} MB",
    folderTitle: "Escolher uma pasta",
    folderBody: "Digite o caminho de uma pasta do computador onde o Vantrel está em execução.",
    folderPlaceholder: "/home/voce/projeto",
    folderChoose: "Usar esta pasta",
    folderNotAbsolute: "Digite o caminho completo, começando com / (ou ~ para a sua pasta pessoal).",
    folderNotFound: "Não há nenhuma pasta em {{path}}.",
    notAFolder: "{{path}} é um arquivo, não uma pasta.",
    pageBlocked: "O navegador impediu que uma página fosse aberta.",
    openPage: "Abrir {{host}}",
    openFolderFailed: "Não foi possível abrir a pasta aqui. Ela está em {{path}}, no computador onde o Vantrel está em execução.",
  },
  computer: { operating: "O agente está no controle", stop: "Parar" },
  common: {
    close: "Fechar",
    confirm: "Confirmar",
    loading: "Carregando…",
    optional: "Opcional",
    notAvailable: "Ainda não disponível",
    notAvailableHint: "Esta parte do Vantrel ainda não está incluída nesta versão.",
  },
  errors: {
    BUSY: "Esta conversa ainda está em execução.",
    NOT_SIGNED_IN: "Entre no Quorvane primeiro.",
    SIGN_IN_REQUIRED: "Entre no Quorvane para usar isto.",
    INVALID_CREDENTIALS: "E-mail ou senha incorretos.",
    INSUFFICIENT_TOKENS: "Créditos do Quorvane insuficientes.",
    TOKEN_CHECK_UNAVAILABLE: "Não foi possível verificar seus créditos. Tente novamente em breve.",
    CLAUDE_NOT_INSTALLED: "O Claude Code não está instalado. Veja Configurações > Motores.",
    CODEX_NOT_INSTALLED: "A CLI do Codex não está instalada. Veja Configurações > Motores.",
    API_KEY_REQUIRED: "Adicione uma chave de API em Configurações > Motores.",
    MODEL_REQUIRED: "Defina um nome de modelo em Configurações > Motores.",
    INVALID_API_KEY: "A chave de API foi recusada.",
    NETWORK_ERROR: "Erro de rede. Verifique sua conexão.",
    INVALID_BOT_TOKEN: "Esse token de bot não funcionou.",
    KEYCHAIN_UNAVAILABLE: "Não foi possível salvar no chaveiro do sistema.",
    SIGN_IN_CANCELLED: "O login foi cancelado.",
    SIGN_IN_TIMEOUT: "O login demorou demais.",
    CONNECTOR_EXPIRED: "A conexão com o Quorvane expirou. Conecte de novo em Configurações.",
    VALIDATION_ERROR: "Confira os valores indicados.",
    CLI_AUTH:
      "O Claude Code não está conectado. Abra um terminal, execute `claude` e entre com seu plano do Claude.",
    CODEX_AUTH: "O Codex não está conectado. Abra um terminal e execute `codex login`.",
    CLI_FAILED: "O motor parou com um erro. Os detalhes estão abaixo.",
    MCP_SERVER_FAILED: "Não foi possível acessar um servidor MCP.",
    LOCAL_SERVER_DOWN:
      "O servidor de modelos local não está em execução. Abra o aplicativo e tente de novo.",
    NO_AGENT: "Crie um agente primeiro.",
    NO_ENGINE: "Este agente não tem motor. Adicione um nas configurações do agente.",
    NO_ENGINE_READY:
      "Nenhum dos motores deste agente conseguiu responder. Verifique a prioridade dos motores.",
    CLI_LIMIT:
      "Esta conta atingiu o limite de uso. Adicione outra conta em Configurações > Motores para continuar automaticamente.",
    NO_CLI_ACCOUNT:
      "Todas as contas desta CLI estão desativadas ou desconectadas. Verifique Configurações > Motores.",
    TOO_MANY_ACCOUNTS: "Você pode adicionar até 10 contas por CLI.",
    STEP_LIMIT: 'Parou após 40 etapas sem terminar. Envie "continue" para prosseguir.',
    USER_INTERRUPTED: "Você parou o agente que controlava o computador.",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default pt;

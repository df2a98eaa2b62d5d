import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "Conectado. Você já pode começar uma conversa.",
  servicesTitle: "Conectar os serviços Quorvane",
  servicesBody: "Assim o agente pode usar os serviços Quorvane (documentos, armazenamento, slides, agenda, imagens Velm e mais). O navegador abre uma vez para aprovar.",
  waitingBrowser: "Aprove o login no seu navegador…",
  openSignIn: "O navegador não abriu? Abrir a página de login",
  codeHint: "Se a página mostrar um código, cole-o aqui.",
  codePlaceholder: "Código da página de login",
  submitCode: "Enviar",
  cancel: "Cancelar",
  installNotFound:
    "A instalação terminou, mas o app não encontrou o programa. Clique em Verificar de novo ou defina o caminho em Configurações.",
  openai: "Outro servidor compatível com OpenAI? Defina o endereço e o modelo em Configurações",
  quorvane: { body: "Entre no Quorvane e pague pelo uso com créditos. Depois de entrar, mais um clique conecta os serviços Quorvane." },
  anthropic: { body: "Cole uma chave de API do Anthropic Console. Ela fica guardada no chaveiro do sistema." },
  claude: {
    installing: "Instalando o Claude Code…",
    approveHint: "Entre com a conta Claude que tem seu plano Pro ou Max e volte aqui.",
    installAndConnect: "Instalar e entrar com Claude",
    connect: "Entrar com Claude",
    installNote: "Instala o Claude Code oficial pelo npm na sua pasta de usuário. Requer Node.js; não precisa de permissão de administrador.",
  },
  codex: {
    installing: "Instalando o Codex CLI…",
    approveHint: "Entre com a conta ChatGPT que tem seu plano e volte aqui.",
    installAndConnect: "Instalar e entrar com ChatGPT",
    connect: "Entrar com ChatGPT",
    installNote: "Instala o Codex CLI oficial da OpenAI pelo npm na sua pasta de usuário. Requer Node.js; não precisa de permissão de administrador.",
  },
  opencode: {
    installing: "Instalando o OpenCode…",
    installAndConnect: "Instalar OpenCode",
    connect: "Instalar OpenCode",
    installNote: "Instala o OpenCode CLI oficial pelo npm na sua pasta de usuário, por isso requer Node.js.",
  },
  recheck: "Verificar de novo",
};

export default setup;

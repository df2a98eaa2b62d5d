import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Assinatura Claude (Claude Code)",
  claudeBody: "Instale o Claude Code e rode `claude` uma vez num terminal para entrar com seu plano Claude. Depois o Vantrel o executa para você.",
  codexTitle: "Assinatura Codex (Codex CLI)",
  codexBody: "Instale o Codex CLI e rode `codex login` uma vez para entrar com o ChatGPT.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "Instale o OpenCode CLI. Ele responde na hora com os modelos gratuitos do OpenCode Zen; para usar seus próprios provedores (Anthropic, OpenAI, Z.AI e outros), rode `opencode auth login` num terminal.",
  installed: "Instalado {{version}}",
  notFound: "Não encontrado",
  signedIn: "Conectado",
  installGuide: "Guia de instalação",
  accounts: {
    title: "Contas e prioridade",
    intro: "Adicione mais contas para este CLI. O agente as usa de cima para baixo e, quando uma atinge o limite de uso, continua a mesma resposta com a próxima.",
    defaultName: "Conta padrão",
    nextUp: "As próximas respostas usam \"{{name}}\".",
    noneUsable: "Nenhuma conta pode responder agora. Entre ou ative uma conta.",
    labelPlaceholder: "Nome da conta (ex.: Trabalho)",
    active: "Em uso",
    defaultBadge: "Seu login habitual",
    limitedUntil: "Limite até {{time}}",
    skippedUntil: "Falha no login, ignorada até {{time}}",
    retry: "Tentar de novo",
    useNow: "Usar esta conta",
    enabled: "Usar esta conta",
    moveUp: "Subir",
    moveDown: "Descer",
    signIn: "Entrar nesta conta",
    add: "Adicionar conta",
    removeConfirm: "Remover \"{{name}}\"? O login dela neste computador também é apagado.",
    note: "Adicione só contas suas. Cada provedor tem regras próprias sobre usar várias contas, então confira os termos.",
  },
};

export default clis;

import type { Shape } from "../../translate";
import type en from "./en";

const welcome: Shape<typeof en> = {
  title: "Do que seu assistente deve cuidar?",
  intro: "Escolha uma tarefa e ela roda no horário: neste computador, no seu e-mail e agenda e nos serviços Quorvane. Você pode mudar ou parar quando quiser.",
  start: "Começar",
  signInFirst: "Entre para continuar",
  assistantDescription: "Executa seus kits de trabalho e responde nos seus mensageiros.",
  safetyTitle: "Pergunta antes de qualquer coisa irreversível",
  safetyAsks: "Comandos de terminal e exclusões esperam sua aprovação, e execuções enquanto você está fora pulam essas etapas.",
  safetySecrets: "Nunca digita senhas ou números de cartão em páginas da web.",
  safetyUndo: "Voltar uma conversa também restaura os arquivos alterados pelas ferramentas de arquivo.",
  advancedIntro: "Desenvolvedor ou quer usar seu próprio Claude Code, Codex, chave de API ou modelo local?",
  advanced: "Configurar eu mesmo",
};

export default welcome;

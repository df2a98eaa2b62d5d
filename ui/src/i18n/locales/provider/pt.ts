import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "Uma chave para centenas de modelos da Anthropic, OpenAI, Google, DeepSeek e outros. Só aparecem os modelos que usam ferramentas.",
    ollama: "Roda modelos abertos no seu computador. Sem chave, sem custo, funciona offline. Modelos pequenos podem lidar mal com ferramentas.",
    lmstudio: "Roda modelos abertos no seu computador pelo servidor local do LM Studio. Não precisa de chave.",
    zai: "Modelos GLM da Z.ai. Escolha GLM Coding Plan se a sua chave vier desse plano.",
    deepseek: "Modelos da DeepSeek pela API oficial da DeepSeek.",
    gemini: "Modelos Gemini pelo endpoint compatível com OpenAI do Google. Obtenha a chave no Google AI Studio.",
    groq: "Modelos abertos rápidos hospedados na Groq.",
    mistral: "Modelos da Mistral pela API oficial da Mistral.",
    xai: "Modelos Grok pela API da xAI.",
  },
  local: "Neste computador",
  cloud: "Chave de API",
  addToAgent: "Pronto. Adicione-o à prioridade de motores de um agente.",
  plan: "Plano",
  endpoints: {
    zai: {
      default: "API (pague pelo uso)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "Chave de API salva no chaveiro do sistema",
  removeKey: "Remover chave",
  getKey: "Obter uma chave de API da {{name}}",
  keyLabel: "Chave de API da {{name}}",
  keyPlaceholder: "Cole a sua chave de API",
  keySaved: "Chave salva",
  keyNote: "A chave fica guardada só no chaveiro do sistema e é enviada só para este provedor.",
  notRunning: "O {{name}} não está em execução neste computador.",
  running: "O {{name}} está em execução neste computador.",
  download: "Baixar {{name}}",
  startHint: {
    ollama: "Instale o Ollama e abra-o; depois toque em Verificar de novo. Ele roda modelos de graça no seu computador.",
    lmstudio: "Instale o LM Studio, baixe um modelo e ligue o servidor local; depois toque em Verificar de novo.",
  },
  address: "Endereço do servidor",
  model: "Modelo",
  loadingModels: "Carregando modelos…",
  reloadModels: "Recarregar lista",
  noModels: "O {{name}} ainda não tem modelos. Baixe um no app {{name}} e depois recarregue a lista.",
};

export default provider;

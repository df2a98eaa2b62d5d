import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "Una sola clave para cientos de modelos de Anthropic, OpenAI, Google, DeepSeek y más. Solo se muestran los modelos que pueden usar herramientas.",
    ollama: "Ejecuta modelos abiertos en tu equipo. Sin clave, sin coste y sin conexión. Los modelos pequeños pueden manejar mal las herramientas.",
    lmstudio: "Ejecuta modelos abiertos en tu equipo a través del servidor local de LM Studio. No necesita clave.",
    zai: "Modelos GLM de Z.ai. Elige GLM Coding Plan si tu clave viene de ese plan.",
    deepseek: "Modelos de DeepSeek a través de la API oficial de DeepSeek.",
    gemini: "Modelos Gemini a través del endpoint compatible con OpenAI de Google. Consigue la clave en Google AI Studio.",
    groq: "Modelos abiertos rápidos alojados en Groq.",
    mistral: "Modelos de Mistral a través de la API oficial de Mistral.",
    xai: "Modelos Grok a través de la API de xAI.",
  },
  local: "En este equipo",
  cloud: "Clave de API",
  addToAgent: "Listo. Añádelo a la prioridad de motores de un agente.",
  plan: "Plan",
  endpoints: {
    zai: {
      default: "API (pago por uso)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "Clave de API guardada en el llavero del sistema",
  removeKey: "Quitar clave",
  getKey: "Obtener una clave de API de {{name}}",
  keyLabel: "Clave de API de {{name}}",
  keyPlaceholder: "Pega tu clave de API",
  keySaved: "Clave guardada",
  keyNote: "La clave se guarda solo en el llavero del sistema y solo se envía a este proveedor.",
  notRunning: "{{name}} no se está ejecutando en este equipo.",
  running: "{{name}} se está ejecutando en este equipo.",
  download: "Descargar {{name}}",
  startHint: {
    ollama: "Instala Ollama y ábrelo; luego pulsa Comprobar de nuevo. Ejecuta modelos gratis en tu equipo.",
    lmstudio: "Instala LM Studio, descarga un modelo y activa su servidor local; luego pulsa Comprobar de nuevo.",
  },
  address: "Dirección del servidor",
  model: "Modelo",
  loadingModels: "Cargando modelos…",
  reloadModels: "Recargar lista",
  noModels: "{{name}} aún no tiene modelos. Descarga uno en la aplicación {{name}} y luego recarga la lista.",
};

export default provider;

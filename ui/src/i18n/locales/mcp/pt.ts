import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "Servidores MCP",
  intro: "Adicione os seus próprios servidores MCP. Todos os motores podem usar as ferramentas: os nativos diretamente, o Claude Code e o Codex pelas suas próprias definições MCP.",
  add: "Adicionar servidor",
  name: "Nome",
  nameHint: "Letras minúsculas, dígitos e hífenes",
  type: "Tipo",
  http: "Remoto (HTTP)",
  stdio: "Comando local",
  url: "URL do servidor",
  token: "Token Bearer",
  tokenSaved: "Há um token guardado no porta-chaves do sistema. Deixe vazio para o manter.",
  optional: "opcional",
  command: "Comando",
  args: "Argumentos",
  argsHint: "Separe com espaços; coloque caminhos com espaços entre aspas",
  stdioWarning: "Os comandos locais correm neste computador com as suas permissões. Adicione apenas servidores de confiança.",
  empty: "Ainda não há servidores MCP.",
  test: "Testar",
  testOk: "Ligado · {{count}} ferramentas",
  enabled: "Ativo",
  delete: "Eliminar servidor",
  deleteConfirm: "Eliminar o servidor MCP \"{{name}}\"?",
  permissionNote: "No modo \"Perguntar antes de editar\" cada chamada a uma ferramenta MCP precisa de aprovação; o Claude Code recusa-as nesse modo.",
  save: "Guardar",
};

export default mcp;

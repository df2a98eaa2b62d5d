import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "Entrar é opcional. Libera os créditos Quorvane e os serviços Quorvane (documentos, armazenamento, slides, imagens Velm e mais) como ferramentas; todo o resto funciona sem conta.",
  waitingBrowser: "Conclua o login no seu navegador…",
  cancel: "Cancelar",
  google: "Continuar com o Google",
  apple: "Continuar com a Apple",
  or: "ou",
  email: "E-mail",
  password: "Senha",
  createAccount: "Criar uma conta",
  forgot: "Esqueceu a senha?",
  title: "Conta Quorvane",
  signedInAs: "Conectado como {{email}}",
  credits: "{{credits}} créditos",
  topUp: "Obter créditos",
  signOut: "Sair",
  localNote: "Ao sair, suas conversas, memória e habilidades continuam neste computador.",
  connect: "Conectar",
  connector: "Serviços Quorvane",
  connected: "Conectado · {{count}} ferramentas",
  connectorBody: "Deixe o agente usar seus serviços Quorvane pelo conector MCP oficial. Cada chamada de ferramenta usa créditos.",
  disconnect: "Desconectar",
  connecting: "Aguardando o navegador…",
  useConnector: "Usar os serviços Quorvane nas conversas",
};

export default signin;

import type { Shape } from "../../translate";
import type en from "./en";

const remote: Shape<typeof en> = {
  title: "Controle remoto",
  intro: "Envie comandos aos agentes deste computador pela página de agentes em quorvane.kr. Eles rodam aqui com o modo de permissão e a pasta de cada agente, e os pedidos de aprovação aparecem aqui e na web.",
  allow: "Permitir controle remoto",
  allowHint: "Desligado até você ligar. Desligar ou sair desconecta este computador da web.",
  signInFirst: "Entre no Quorvane para permitir o controle remoto.",
  connected: "Conectado",
  offline: "Não foi possível alcançar o Quorvane, tentando de novo",
  connecting: "Conectando…",
  running: "{{count}} em execução",
  openWeb: "Abrir a página de agentes",
  revoked: "Este computador foi desconectado pela web, então o controle remoto foi desligado. Ligue de novo para reconectar.",
  alias: "Apelido",
  aliasHint: "Aparece na página de agentes em quorvane.kr para você distinguir seus computadores. Até 60 caracteres.",
  memo: "Nota",
  memoHint: "Texto simples, até 2.000 caracteres, sincronizado com quorvane.kr.",
  pending: "Salvo aqui. Sincroniza quando este computador reconectar.",
  rejected: "O Quorvane recusou uma atualização, tentando novamente",
  expired: "Sessão expirada",
  signInExpired: "Sua sessão do Quorvane expirou, então este computador parou de sincronizar. Entre novamente para reconectar.",
  deviceLimit: "Sua conta já tem o máximo de computadores conectados que permite. Desconecte um na página de agentes e ative o controle remoto de novo.",
};

export default remote;

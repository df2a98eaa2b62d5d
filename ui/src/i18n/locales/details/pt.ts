import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "Trabalhando agora",
  order: "Ordem de pedidos",
  answering: "Respondendo",
  skipped: "Ignorado",
  files: "Arquivos alterados",
  noFiles: "Nenhum arquivo alterado ainda",
  credits: "Créditos desta sessão",
  balance: "Créditos usados · restam {{balance}}",
  noUsage: "Nada usado ainda",
};

export default details;

import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "Perguntar antes de editar",
  ask_hint: "Edições de arquivos e comandos aguardam sua aprovação",
  ask_short: "Perguntar antes",
  acceptEdits: "Editar arquivos automaticamente",
  acceptEdits_hint: "Edições são feitas; comandos aguardam aprovação",
  acceptEdits_short: "Editar arquivos sozinho",
  auto: "Executar tudo automaticamente",
  auto_hint: "Edições e comandos são executados; comandos destrutivos ainda perguntam",
  auto_short: "Totalmente automático",
};

export default mode;

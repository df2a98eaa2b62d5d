import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "編集前に確認",
  ask_hint: "ファイルの編集とコマンドは承認を待ちます",
  ask_short: "まず確認",
  acceptEdits: "ファイルを自動で編集",
  acceptEdits_hint: "編集は実行され、コマンドは承認を待ちます",
  acceptEdits_short: "ファイル自動編集",
  auto: "すべて自動で実行",
  auto_hint: "編集とコマンドを実行し、破壊的なコマンドだけは確認します",
  auto_short: "完全自動",
};

export default mode;

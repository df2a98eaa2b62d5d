import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "MCP サーバー",
  intro: "独自の MCP サーバーを追加します。どのエンジンもそのツールを使えます。ネイティブエンジンは直接、Claude Code と Codex はそれぞれの MCP 設定から使います。",
  add: "サーバーを追加",
  name: "名前",
  nameHint: "小文字・数字・ハイフン",
  type: "種類",
  http: "リモート (HTTP)",
  stdio: "ローカルコマンド",
  url: "サーバー URL",
  token: "Bearer トークン",
  tokenSaved: "トークンはシステムのキーチェーンに保存されています。空のままにすると保持されます。",
  optional: "任意",
  command: "コマンド",
  args: "引数",
  argsHint: "スペースで区切ります。スペースを含むパスは二重引用符で囲みます",
  stdioWarning: "ローカルコマンドはあなたの権限でこのコンピューター上で実行されます。信頼できるサーバーだけを追加してください。",
  empty: "MCP サーバーはまだありません。",
  test: "テスト",
  testOk: "接続しました · {{count}} 個のツール",
  enabled: "オン",
  delete: "サーバーを削除",
  deleteConfirm: "MCP サーバー「{{name}}」を削除しますか?",
  permissionNote: "「編集前に確認」モードでは MCP ツールの呼び出しごとに承認が必要です。Claude Code はこのモードでは拒否します。",
  save: "保存",
};

export default mcp;

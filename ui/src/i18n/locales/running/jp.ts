import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}} 件実行中",
  chipDone: "{{n}} 件完了",
  title: "実行中",
  close: "閉じる",
  empty: "実行中のものはありません。",
  turns: "回答中",
  procs: "バックグラウンドプロセス",
  cliNote: "Claude Code や Codex が独自のシェルツールで起動したプロセスはここに表示されません。",
  open: "この会話を開く",
  untitled: "無題",
  tool: "{{tool}} を実行中 · {{time}}",
  stalled: "{{time}} 応答なし",
  thinking: "モデルの応答待ち",
  approval: "承認待ち",
  unknown: "作業中",
  elapsed: "{{time}} 実行中",
  lastActivity: "最後の動き {{time}} 前",
  stopTurn: "停止",
  procRunning: "実行中 · {{time}}",
  procExited: "コード {{code}} で終了 · {{time}} 前",
  stopProc: "停止",
  dismiss: "一覧から削除",
  loading: "読み込み中…",
  noOutput: "まだ出力はありません。",
};

export default running;

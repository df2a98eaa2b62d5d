import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "今週アシスタントがしたこと（{{from}}〜{{to}}）",
  done: "{{n}} 件のタスクを完了",
  failed: "{{n}} 件失敗",
  runs: "予定された仕事: {{list}}",
  bots: "メッセンジャーからの依頼: {{n}}",
  remote: "quorvane.kr からのコマンド: {{n}}",
  services: "使用したサービス: {{list}}",
  footer: "Vantrel を開いて各タスクを確認してください。",
  toggle: "週次「アシスタントがしたこと」レポート",
  toggleHint: "その週に十分な作業があれば、毎週金曜日の夜に短いまとめをメッセンジャー（または通知）に送ります。",
};

export default weekly;

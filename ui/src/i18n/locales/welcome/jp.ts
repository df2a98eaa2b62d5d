import type { Shape } from "../../translate";
import type en from "./en";

const welcome: Shape<typeof en> = {
  title: "アシスタントに何を任せますか？",
  intro: "仕事を選ぶとスケジュールどおりに動きます。このコンピューター、メールとカレンダー、Quorvane サービスで。いつでも変更・停止できます。",
  start: "これを始める",
  signInFirst: "続けるにはサインイン",
  assistantDescription: "仕事キットを実行し、メッセンジャーで返信します。",
  safetyTitle: "元に戻せないことは先に確認します",
  safetyAsks: "ターミナルのコマンドと削除は承認を待ち、不在中の実行ではその手順を飛ばします。",
  safetySecrets: "パスワードやカード番号をウェブページに入力しません。",
  safetyUndo: "会話を巻き戻すと、ファイルツールで変更したファイルも元に戻ります。",
  advancedIntro: "開発者の方、または自分の Claude Code、Codex、API キー、ローカルモデルを使いたい方は？",
  advanced: "自分で設定する",
};

export default welcome;

import type { Shape } from "../../translate";
import type en from "./en";

const kits: Shape<typeof en> = {
  title: "仕事キット",
  intro: "一度オンにするだけの既製の仕事です。時刻と結果の送り先を選べば、あとはエージェントがスケジュールどおりに行います。",
  billing: "キットはエージェントのエンジンで動きます。Quorvane エンジンでは、実行ごとに他のタスクと同じくクレジットを使います。",
  usesServices: "Quorvane サービスを使用",
  turnOn: "オンにする",
  save: "保存",
  settings: "設定",
  removeConfirm: "キット「{{name}}」を削除しますか？",
  folder: "フォルダー",
  folderHint: "キットはこのフォルダーの中だけで作業します。",
  folderPlaceholder: "例: /home/me/Downloads",
  browse: "参照",
  urls: "監視するページ",
  urlsHint: "1 行に 1 つのアドレス、最大 20 件。",
  topics: "トピック",
  topicsHint: "カンマ区切り。例: AI チップ, EV バッテリー",
  deliverHint: "結果はボットとペアリングしたチャットに届きます。ない場合はデスクトップ通知で表示します。",
  needsMail: "まず 設定 > メールとカレンダー でメールアカウントを接続してください。",
  needsConnector: "このキットは Quorvane サービス（カレンダー、ドキュメント、フォーム）を使います。設定で一度接続してください。",
  activated: "「{{name}}」をオンにしました。",
  updated: "「{{name}}」を保存しました。",
  items: {
    "morning-briefing": {
      name: "朝のブリーフィング",
      desc: "毎朝 1 通のメッセージで、今日の予定、返信待ちのメール、昨日のタスクの結果、トピックのニュースを届けます。返信すればどの項目にも対応できます。",
    },
    "inbox-triage": {
      name: "受信トレイの仕分け",
      desc: "平日の朝ごとに新着メールを対応が必要なものと後回しでよいものに分け、確認用の返信下書きを保存します。",
    },
    "downloads-tidy": {
      name: "フォルダーの整理",
      desc: "毎週、散らかったファイルを種類と月ごとのフォルダーに整理します。何も削除しません。",
    },
    "weekly-report": {
      name: "週報の下書き",
      desc: "毎週金曜日、カレンダーと変更されたファイルから週報を下書きし、Quorvane Docs に保存します。",
    },
    "meeting-followup": {
      name: "会議のフォローアップ",
      desc: "毎日の終業時に、今日の会議のアクションを 1 つの文書にまとめ続けます。",
    },
    "price-watch": {
      name: "価格と競合の監視",
      desc: "選んだページを毎朝確認し、変わった点だけを知らせます。",
    },
    "forms-digest": {
      name: "フォームの新しい回答",
      desc: "毎晩、Quorvane Forms の新しい回答を要約します。",
    },
  },
  badge: "キット",
};

export default kits;

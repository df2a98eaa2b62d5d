import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "スマートフォンから頼む",
  intro: "外出中もこのコンピューターに仕事を送り、危険な操作はスマートフォンから承認できます。",
  messengerTitle: "メッセンジャーから",
  messengerBody: "Telegram のボット（または Discord、Slack、Signal、メール）にメッセージを送ってください。ボットはこのコンピューターで動き、Quorvane のサーバーは関わりません。",
  connectTelegram: "Telegram を接続",
  webTitle: "どのブラウザーからでも",
  webBody: "スマートフォンで Quorvane アカウントのエージェントページを開き、このコンピューターのエージェントに指示を送れます。",
  relayNotice: "Web からの指示と返信は Quorvane のサーバーを経由して中継され、30 日間保存されます。メッセンジャーのボットは中継を使いません。",
  approveTitle: "スマートフォンから承認",
  approveBody: "エージェントがコマンドを実行したりファイルを削除したりしようとすると、頼んだ場所に承認の依頼が届きます。",
  approveNote: "メッセンジャーで /approve か /deny と返信するか、アカウントのエージェントページで許可してください。",
};

export default phone;

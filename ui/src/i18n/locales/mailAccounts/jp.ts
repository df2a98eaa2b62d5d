import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "メールとカレンダー",
  intro: "アプリパスワードの代わりに、ワンクリックで Gmail や Outlook を接続できます。エージェントは受信トレイを読み、返信の下書きを保存し、カレンダーを確認できます。自分からメールを送信したり削除したりすることはありません。",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google を接続", microsoft: "Microsoft を接続" },
  remove: "接続を解除",
  removeConfirm: "{{email}} の接続を解除しますか？これを使うボットとキットは、再接続するまで停止します。",
  connected: "{{email}} を接続しました",
  unavailable: "このボタンはこのビルドではまだ使えません。",
  privacy: "サインイン情報はシステムのキーチェーンに保存されます。メールはこのコンピューターで読み取られ、Quorvane のサーバーには保存されません。",
};

export default mailAccounts;

import type { Shape } from "../../translate";
import type en from "./en";

const remote: Shape<typeof en> = {
  title: "リモートコントロール",
  intro: "quorvane.kr のエージェントページから、このコンピューターのエージェントにコマンドを送れます。コマンドは各エージェントの権限モードとフォルダーでここで実行され、承認リクエストはここと Web の両方に表示されます。",
  allow: "リモートコントロールを許可",
  allowHint: "オンにするまではオフです。オフにするかサインアウトすると、このコンピューターは Web から切断されます。",
  signInFirst: "リモートコントロールを許可するには Quorvane にサインインしてください。",
  connected: "接続済み",
  offline: "Quorvane に接続できません。再試行しています",
  connecting: "接続しています…",
  running: "{{count}} 件実行中",
  openWeb: "エージェントページを開く",
  revoked: "このコンピューターは Web 上で切断されたため、リモートコントロールはオフになりました。再接続するにはもう一度オンにしてください。",
  alias: "エイリアス",
  aliasHint: "quorvane.kr のエージェントページに表示され、コンピューターを見分けるのに使います。最大 60 文字です。",
  memo: "メモ",
  memoHint: "プレーンテキスト、最大 2,000 文字。quorvane.kr と同期されます。",
  pending: "ここに保存しました。このコンピューターが再接続すると同期されます。",
  rejected: "Quorvane が更新を拒否しました。再試行中",
  expired: "サインインの期限切れ",
  signInExpired: "Quorvane のサインインの期限が切れたため、このコンピューターの同期が止まりました。もう一度サインインすると再接続されます。",
  deviceLimit: "このアカウントで接続できるコンピューターの数が上限に達しています。エージェントページで1台の接続を解除してから、リモートコントロールをもう一度オンにしてください。",
};

export default remote;

import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "サインインは任意です。Quorvane クレジットと Quorvane サービス(ドキュメント、ストレージ、スライド、Velm 画像など)をツールとして使えるようになります。それ以外はアカウントなしで使えます。",
  waitingBrowser: "ブラウザでサインインを完了してください…",
  cancel: "キャンセル",
  google: "Google で続ける",
  apple: "Apple で続ける",
  or: "または",
  email: "メールアドレス",
  password: "パスワード",
  createAccount: "アカウントを作成",
  forgot: "パスワードをお忘れですか?",
  title: "Quorvane アカウント",
  signedInAs: "{{email}} でサインイン中",
  credits: "{{credits}} クレジット",
  topUp: "クレジットを入手",
  signOut: "サインアウト",
  localNote: "サインアウトしても、このコンピューターの会話、メモリー、スキルは残ります。",
  connect: "接続",
  connector: "Quorvane サービス",
  connected: "接続済み · {{count}} 個のツール",
  connectorBody: "公式の MCP コネクタを通じて、エージェントが Quorvane サービスを使えるようにします。ツールを呼び出すたびにクレジットを使います。",
  disconnect: "接続を解除",
  connecting: "ブラウザーを待っています…",
  useConnector: "会話で Quorvane サービスを使う",
};

export default signin;

import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "接続しました。会話を始められます。",
  servicesTitle: "Quorvane サービスに接続",
  servicesBody: "エージェントが Quorvane サービス(ドキュメント、ストレージ、スライド、カレンダー、Velm 画像など)を使えるようになります。承認のためにブラウザが一度開きます。",
  waitingBrowser: "ブラウザでサインインを承認してください…",
  openSignIn: "ブラウザが開きませんか？サインインページを開く",
  codeHint: "ページにコードが表示されたら、ここに貼り付けてください。",
  codePlaceholder: "サインインページのコード",
  submitCode: "送信",
  cancel: "キャンセル",
  installNotFound: "インストールは終わりましたが、プログラムが見つかりません。「再確認」を押すか、設定でパスを指定してください。",
  openai: "別の OpenAI 互換サーバーですか？設定でアドレスとモデルを指定してください",
  quorvane: { body: "Quorvane にサインインし、クレジットで使った分だけ支払います。サインイン後、もう一度押すと Quorvane サービスに接続します。" },
  anthropic: { body: "Anthropic Console の API キーを貼り付けてください。システムのキーチェーンに保存されます。" },
  claude: {
    installing: "Claude Code をインストール中…",
    approveHint: "Pro または Max プランのある Claude アカウントでサインインし、ここに戻ってください。",
    installAndConnect: "インストールして Claude でサインイン",
    connect: "Claude でサインイン",
    installNote: "公式の Claude Code を npm でユーザーフォルダにインストールします。Node.js が必要です。管理者権限は不要です。",
  },
  codex: {
    installing: "Codex CLI をインストール中…",
    approveHint: "プランのある ChatGPT アカウントでサインインし、ここに戻ってください。",
    installAndConnect: "インストールして ChatGPT でサインイン",
    connect: "ChatGPT でサインイン",
    installNote: "OpenAI 公式の Codex CLI を npm でユーザーフォルダにインストールします。Node.js が必要です。管理者権限は不要です。",
  },
  opencode: {
    installing: "OpenCode をインストール中…",
    installAndConnect: "OpenCode をインストール",
    connect: "OpenCode をインストール",
    installNote: "公式の OpenCode CLI を npm でユーザーフォルダにインストールするため、Node.js が必要です。",
  },
  recheck: "再確認",
};

export default setup;

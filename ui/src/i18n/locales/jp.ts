import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/jp";
import running from "./running/jp";
import details from "./details/jp";
import origin from "./origin/jp";
import agents from "./agents/jp";
import character from "./character/jp";
import engine from "./engine/jp";
import mode from "./mode/jp";
import memory from "./memory/jp";
import skills from "./skills/jp";
import settings from "./settings/jp";
import provider from "./provider/jp";
import tools from "./tools/jp";
import mcp from "./mcp/jp";
import schedules from "./schedules/jp";
import weekday from "./weekday/jp";
import setup from "./setup/jp";
import signin from "./signin/jp";
import clis from "./clis/jp";
import office from "./office/jp";
import kits from "./kits/jp";
import weekly from "./weekly/jp";
import welcome from "./welcome/jp";
import monitor from "./monitor/jp";
import bots from "./bots/jp";
import messengers from "./messengers/jp";
import phone from "./phone/jp";
import mailAccounts from "./mailAccounts/jp";
import cloud from "./cloud/jp";
import remote from "./remote/jp";

const jp: Shape<English> = {
  app: { name: "Vantrel", tagline: "あなたのコンピューターで動くパーソナルエージェント" },
  nav: {
    menu: "メニュー",
    chat: "チャット",
    office: "オフィス",
    memory: "メモリー",
    kits: "キット",
    skills: "スキル",
    schedules: "スケジュール",
    bots: "ボット",
    cloud: "クラウド",
    settings: "設定",
    agent: "エージェント",
    running: "実行中",
    account: "アカウント",
    sessions: "会話",
    today: "今日",
    yesterday: "昨日",
    week: "過去7日間",
    older: "それ以前",
    noSessions: "まだ会話はありません",
    noResults: "一致するものはありません",
    botsRunning: "{{names}} ボット実行中",
    creditsShort: "{{credits}} クレジット",
    agents: "エージェント",
    addAgent: "追加",
    newSession: "新しいセッション",
    search: "会話を検索",
    delete: "会話を削除",
    deleteConfirm: "この会話を削除しますか？元に戻せません。",
  },
  account: {
    ...signin,
    signIn: "サインイン",
    expired:
      "Quorvane のセッションが期限切れになりました。クレジットを使うにはもう一度サインインしてください。",
    browserDoneTitle: "サインインしました",
    browserDoneBody: "このタブを閉じて Vantrel に戻ってください。",
    browserErrorTitle: "サインインに失敗しました",
    browserErrorBody: "Vantrel に戻ってもう一度お試しください。",
    signInUnavailable: "このビルドではまだサインインを利用できません。",
    cancel: "キャンセル",
  },
  update: {
    checkFailed: "アップデートを確認できませんでした。",
    off: "このビルドではアップデートが無効です。新しいバージョンは、この Vantrel を入手した場所から入手してください。",
    packaged: "Vantrel はここでは自動更新できません。このバージョンと同じ方法(パッケージマネージャーなど)で新しいバージョンをインストールしてください。",
    upToDate: "最新バージョンを使用しています。",
    failed:
      "アップデートをインストールできませんでした。もう一度試すか、Vantrel のウェブサイトからダウンロードしてください。",
    downloading: "ダウンロード中… {{percent}}%",
    available: "バージョン {{version}} が利用できます",
    installing: "インストール中です。アプリが再起動します。",
    hint: "アプリの再起動中は実行中のタスクが停止します。",
    install: "今すぐ更新",
    download: "アップデートをダウンロード",
    checking: "確認中…",
    check: "アップデートを確認",
    downloadFailed: "ダウンロードに失敗しました: {{reason}}",
    verifyFailed: "ダウンロードしたファイルがリリースと一致しませんでした。",
  },
  connection: {
    downTitle: "Vantrel が動いていません",
    downBody: "前に起動した場所でもう一度起動し、表示される新しいアドレスを新しいタブで開いてください。入力した内容はこのタブにだけ残ります。必要なものはここから新しいタブへ写してください。",
    down: "Vantrel が動いていません。もう一度起動し、表示される新しいアドレスを開いてください。",
    restartingTitle: "アップデートを終えるため Vantrel を再起動しています",
    restartingBody: "起動した場所に新しいアドレスが表示されます。続けるにはそのアドレスを開いてください。",
    replacedTitle: "Vantrel がもう一度起動されました",
    updatedTitle: "Vantrel が新しいバージョンで再起動しました",
    replacedBody: "このタブは前の起動のものです。Vantrel を起動した場所に新しいアドレスが表示されたので、そちらを開いてください。",
    replaced: "Vantrel がもう一度起動されました。起動した場所に表示された新しいアドレスを開いてください。",
    stalledTitle: "Vantrel がこのタブに応答していません",
    stalledBody: "このタブの要求は待たされたままで、まだ応答がありません。このブラウザーで Vantrel のタブを多く開いている場合は、いくつか閉じてください。Vantrel が応答すれば、このタブはそのまま続きます。",
  },
  tab: {
    tooLarge: "{{name}} は {{mb}} MB を超えています",
    folderTitle: "フォルダーを選択",
    folderBody: "Vantrel が動いているコンピューター上のフォルダーのパスを入力してください。",
    folderPlaceholder: "/home/you/project",
    folderChoose: "このフォルダーを使う",
    folderNotAbsolute: "/ で始まる完全なパスを入力してください(ホームフォルダーは ~)。",
    folderNotFound: "{{path}} にフォルダーはありません。",
    notAFolder: "{{path}} はフォルダーではなくファイルです。",
    pageBlocked: "ブラウザーがページを開くのを止めました。",
    openPage: "{{host}} を開く",
    openFolderFailed: "ここではフォルダーを開けませんでした。フォルダーは Vantrel が動いているコンピューターの {{path}} にあります。",
  },
  computer: { operating: "エージェントが操作中", stop: "停止" },
  common: {
    close: "閉じる",
    confirm: "確認",
    loading: "読み込み中…",
    optional: "任意",
    notAvailable: "まだ利用できません",
    notAvailableHint: "この機能はまだこのビルドに含まれていません。",
  },
  errors: {
    BUSY: "この会話はまだ実行中です。",
    NOT_SIGNED_IN: "先に Quorvane にサインインしてください。",
    SIGN_IN_REQUIRED: "この機能を使うには Quorvane にサインインしてください。",
    INVALID_CREDENTIALS: "メールアドレスまたはパスワードが違います。",
    INSUFFICIENT_TOKENS: "Quorvane のクレジットが足りません。",
    TOKEN_CHECK_UNAVAILABLE: "クレジットを確認できませんでした。しばらくしてからお試しください。",
    CLAUDE_NOT_INSTALLED:
      "Claude Code がインストールされていません。設定 > エンジン をご覧ください。",
    CODEX_NOT_INSTALLED: "Codex CLI がインストールされていません。設定 > エンジン をご覧ください。",
    API_KEY_REQUIRED: "設定 > エンジン で API キーを追加してください。",
    MODEL_REQUIRED: "設定 > エンジン でモデル名を設定してください。",
    INVALID_API_KEY: "API キーが拒否されました。",
    NETWORK_ERROR: "ネットワークエラーです。接続を確認してください。",
    INVALID_BOT_TOKEN: "そのボットトークンは使えませんでした。",
    KEYCHAIN_UNAVAILABLE: "システムのキーチェーンに保存できませんでした。",
    SIGN_IN_CANCELLED: "サインインはキャンセルされました。",
    SIGN_IN_TIMEOUT: "サインインに時間がかかりすぎました。",
    CONNECTOR_EXPIRED: "Quorvane との接続が期限切れになりました。設定から再接続してください。",
    VALIDATION_ERROR: "入力値を確認してください。",
    CLI_AUTH:
      "Claude Code にサインインしていません。ターミナルで `claude` を実行し、Claude プランでサインインしてください。",
    CODEX_AUTH:
      "Codex にサインインしていません。ターミナルで `codex login` を実行してください。",
    CLI_FAILED: "エンジンがエラーで停止しました。詳細は下にあります。",
    MCP_SERVER_FAILED: "MCP サーバーに接続できませんでした。",
    LOCAL_SERVER_DOWN:
      "ローカルのモデルサーバーが起動していません。アプリを開いてからもう一度お試しください。",
    NO_AGENT: "先にエージェントを作成してください。",
    NO_ENGINE: "このエージェントにはエンジンがありません。エージェントの設定で追加してください。",
    NO_ENGINE_READY:
      "このエージェントのどのエンジンも応答できませんでした。エンジンの優先順位を確認してください。",
    CLI_LIMIT:
      "このアカウントは利用上限に達しました。設定 > エンジン で別のアカウントを追加すると自動で続行します。",
    NO_CLI_ACCOUNT:
      "この CLI のアカウントはすべてオフか未サインインです。設定 > エンジン を確認してください。",
    TOO_MANY_ACCOUNTS: "CLI ごとに追加できるアカウントは 10 個までです。",
    STEP_LIMIT: '完了前に 40 ステップで停止しました。続けるには "continue" と送信してください。',
    USER_INTERRUPTED: "コンピューターを操作していたエージェントを停止しました。",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default jp;

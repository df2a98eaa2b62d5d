import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude サブスクリプション (Claude Code)",
  claudeBody: "Claude Code をインストールし、ターミナルで `claude` を一度実行して Claude プランでサインインしてください。あとは Vantrel が実行します。",
  codexTitle: "Codex サブスクリプション (Codex CLI)",
  codexBody: "Codex CLI をインストールし、`codex login` を一度実行して ChatGPT でサインインしてください。",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI をインストールしてください。無料の OpenCode Zen モデルですぐに答えます。自分のプロバイダー（Anthropic、OpenAI、Z.AI など）を使うには、ターミナルで `opencode auth login` を実行します。",
  installed: "インストール済み {{version}}",
  notFound: "見つかりません",
  signedIn: "サインイン済み",
  installGuide: "インストールガイド",
  accounts: {
    title: "アカウントと優先順位",
    intro: "この CLI にアカウントを追加できます。エージェントは上から順に使い、利用上限に達すると同じ返答を次のアカウントで続けます。",
    defaultName: "既定のアカウント",
    nextUp: "次の返答は「{{name}}」を使います。",
    noneUsable: "いま答えられるアカウントがありません。サインインするか、アカウントをオンにしてください。",
    labelPlaceholder: "アカウント名（例：仕事）",
    active: "使用中",
    defaultBadge: "いつものサインイン",
    limitedUntil: "{{time}} まで上限",
    skippedUntil: "サインイン失敗、{{time}} までスキップ",
    retry: "再試行",
    useNow: "このアカウントを使う",
    enabled: "このアカウントを使う",
    moveUp: "上へ",
    moveDown: "下へ",
    signIn: "このアカウントでサインイン",
    add: "アカウントを追加",
    removeConfirm: "「{{name}}」を削除しますか？このコンピューター上のサインイン情報も削除されます。",
    note: "自分のアカウントだけを追加してください。複数アカウントの利用規則は提供元ごとに異なるため、規約を確認してください。",
  },
};

export default clis;

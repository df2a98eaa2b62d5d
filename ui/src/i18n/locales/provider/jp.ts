import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "1 つのキーで Anthropic、OpenAI、Google、DeepSeek などの数百のモデルを使えます。ツールを使えるモデルだけが表示されます。",
    ollama: "オープンモデルをこのコンピューターで動かします。キーも費用も不要で、オフラインでも使えます。小さなモデルはツールをうまく扱えないことがあります。",
    lmstudio: "LM Studio のローカルサーバーでオープンモデルをこのコンピューターで動かします。キーは不要です。",
    zai: "Z.ai の GLM モデルです。キーが GLM Coding Plan のものなら GLM Coding Plan を選んでください。",
    deepseek: "公式の DeepSeek API で DeepSeek のモデルを使います。",
    gemini: "Google の OpenAI 互換エンドポイントで Gemini のモデルを使います。キーは Google AI Studio で取得してください。",
    groq: "Groq がホストする高速なオープンモデルです。",
    mistral: "公式の Mistral API で Mistral のモデルを使います。",
    xai: "xAI API で Grok のモデルを使います。",
  },
  local: "このコンピューター",
  cloud: "API キー",
  addToAgent: "準備完了です。エージェントのエンジン優先順位に追加してください。",
  plan: "プラン",
  endpoints: {
    zai: {
      default: "API（従量課金）",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API キーはシステムのキーチェーンに保存済み",
  removeKey: "キーを削除",
  getKey: "{{name}} の API キーを取得",
  keyLabel: "{{name}} の API キー",
  keyPlaceholder: "API キーを貼り付け",
  keySaved: "キーを保存しました",
  keyNote: "キーはシステムのキーチェーンにだけ保存され、このプロバイダーにだけ送られます。",
  notRunning: "{{name}} はこのコンピューターで起動していません。",
  running: "{{name}} はこのコンピューターで起動しています。",
  download: "{{name}} をダウンロード",
  startHint: {
    ollama: "Ollama をインストールして開き、再確認を押してください。このコンピューターで無料でモデルを動かせます。",
    lmstudio: "LM Studio をインストールし、モデルをダウンロードしてローカルサーバーをオンにしてから、再確認を押してください。",
  },
  address: "サーバーアドレス",
  model: "モデル",
  loadingModels: "モデルを読み込み中…",
  reloadModels: "一覧を再読み込み",
  noModels: "{{name}} にはまだモデルがありません。{{name}} アプリでモデルをダウンロードしてから一覧を再読み込みしてください。",
};

export default provider;

import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "作業中",
  order: "リクエスト順",
  answering: "回答中",
  skipped: "スキップ",
  files: "変更されたファイル",
  noFiles: "まだ変更されたファイルはありません",
  credits: "このセッションのクレジット",
  balance: "使用クレジット · 残り {{balance}}",
  noUsage: "まだ何も使っていません",
};

export default details;

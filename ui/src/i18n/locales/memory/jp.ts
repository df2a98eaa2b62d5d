import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "メモリー",
  intro: "Vantrel が会話をまたいで覚えている内容です。エージェントが自分で追加します。どれでも編集・削除できます。",
  autoReflect: "タスク後に学習",
  autoReflectHint: "複数のツールを使ったタスクのあと、小さなモデルが振り返り、長く役立つ事実はメモリーに、繰り返せる手順は新しいスキルとして保存します。Quorvane クレジットか Anthropic キーを少し使います。",
  user: "あなたについて",
  notes: "メモ",
  userPlaceholder: "例：短い回答とメートル法の単位が好みです",
  notesPlaceholder: "例：ショップサイトは main ブランチから make deploy でデプロイする",
  add: "追加",
  edit: "編集",
  delete: "削除",
  save: "保存",
  cancel: "キャンセル",
  empty: "まだありません",
  soulTitle: "パーソナリティ",
  soulIntro: "エージェントの話し方と仕事の進め方です。すべての会話に追加されます。",
  saved: "保存しました",
};

export default memory;

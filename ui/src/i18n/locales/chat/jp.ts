import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "新しい会話",
  emptyTitle: "会話を始めましょう",
  approvalExpired: "このリクエストはもう待機していません。",
  filesRestored: "{{count}} 個のファイルを復元しました",
  filesSkipped:
    "{{count}} 個のファイルは、その後変更されたか復元できなかったため、そのままにしました: {{names}}",
  forkTitle: "{{title}}（分岐）",
};

export default chat;

import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "새 대화",
  emptyTitle: "대화를 시작하세요",
  approvalExpired: "이 요청은 더 이상 대기 중이 아닙니다.",
  filesRestored: "파일 {{count}}개를 복원했습니다",
  filesSkipped:
    "파일 {{count}}개는 이후에 변경되었거나 복원할 수 없어 그대로 두었습니다: {{names}}",
  forkTitle: "{{title}} (분기)",
};

export default chat;

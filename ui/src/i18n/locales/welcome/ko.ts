import type { Shape } from "../../translate";
import type en from "./en";

const welcome: Shape<typeof en> = {
  title: "어시스턴트에게 무엇을 맡길까요?",
  intro: "작업을 고르면 일정대로 실행됩니다: 이 컴퓨터에서, 메일과 캘린더에서, Quorvane 서비스에서. 언제든 바꾸거나 멈출 수 있습니다.",
  start: "시작하기",
  signInFirst: "계속하려면 로그인하세요",
  assistantDescription: "업무 키트를 실행하고 메신저에서 답합니다.",
  safetyTitle: "되돌릴 수 없는 일은 먼저 묻습니다",
  safetyAsks: "터미널 명령과 삭제는 승인을 기다리며, 자리를 비운 동안의 실행은 그 단계를 건너뜁니다.",
  safetySecrets: "웹 페이지에 비밀번호나 카드 번호를 입력하지 않습니다.",
  safetyUndo: "대화를 되감으면 파일 도구로 바꾼 파일도 되돌립니다.",
  advancedIntro: "개발자이거나 직접 가진 Claude Code, Codex, API 키 또는 로컬 모델을 쓰고 싶나요?",
  advanced: "직접 설정하기",
};

export default welcome;

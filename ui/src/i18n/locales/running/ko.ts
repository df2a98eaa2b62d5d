import type { Shape } from "../../translate";
import type en from "./en";

const running: Shape<typeof en> = {
  chip: "{{n}}개 실행 중",
  chipDone: "{{n}}개 완료",
  title: "실행 중",
  close: "닫기",
  empty: "실행 중인 작업이 없습니다.",
  turns: "답하는 중",
  procs: "백그라운드 프로세스",
  cliNote: "Claude Code나 Codex가 자체 셸 도구로 시작한 프로세스는 여기에 나타나지 않습니다.",
  open: "이 대화 열기",
  untitled: "제목 없음",
  tool: "{{tool}} 실행 중 · {{time}}",
  stalled: "{{time}} 동안 응답 없음",
  thinking: "모델을 기다리는 중",
  approval: "승인을 기다리는 중",
  unknown: "작업 중",
  elapsed: "{{time}}째 실행 중",
  lastActivity: "마지막 활동 {{time}} 전",
  stopTurn: "중지",
  procRunning: "실행 중 · {{time}}",
  procExited: "코드 {{code}}(으)로 종료 · {{time}} 전",
  stopProc: "중지",
  dismiss: "목록에서 제거",
  loading: "불러오는 중…",
  noOutput: "아직 출력이 없습니다.",
};

export default running;

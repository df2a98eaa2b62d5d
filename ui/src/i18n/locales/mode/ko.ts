import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "편집 전에 묻기",
  ask_hint: "파일 편집과 명령이 승인을 기다립니다",
  ask_short: "먼저 묻기",
  acceptEdits: "파일 자동 편집",
  acceptEdits_hint: "편집은 실행되고 명령은 승인을 기다립니다",
  acceptEdits_short: "파일 자동 편집",
  auto: "모두 자동 실행",
  auto_hint: "편집과 명령이 실행되며 파괴적인 명령은 여전히 묻습니다",
  auto_short: "완전 자동",
};

export default mode;

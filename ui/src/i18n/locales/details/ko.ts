import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "지금 작업 중",
  order: "요청 순서",
  answering: "답변 중",
  skipped: "건너뜀",
  files: "변경된 파일",
  noFiles: "아직 변경된 파일이 없습니다",
  credits: "이 세션의 크레딧",
  balance: "사용한 크레딧 · {{balance}} 남음",
  noUsage: "아직 사용한 것이 없습니다",
};

export default details;

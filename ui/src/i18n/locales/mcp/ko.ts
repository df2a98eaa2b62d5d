import type { Shape } from "../../translate";
import type en from "./en";

const mcp: Shape<typeof en> = {
  title: "MCP 서버",
  intro: "직접 MCP 서버를 추가하세요. 모든 엔진이 그 도구를 쓸 수 있습니다. 기본 엔진은 직접, Claude Code와 Codex는 각자의 MCP 설정을 통해 사용합니다.",
  add: "서버 추가",
  name: "이름",
  nameHint: "소문자, 숫자, 하이픈",
  type: "유형",
  http: "원격 (HTTP)",
  stdio: "로컬 명령",
  url: "서버 URL",
  token: "Bearer 토큰",
  tokenSaved: "토큰이 시스템 키체인에 저장되어 있습니다. 비워 두면 유지됩니다.",
  optional: "선택",
  command: "명령",
  args: "인수",
  argsHint: "공백으로 구분하고, 공백이 있는 경로는 큰따옴표로 감싸세요",
  stdioWarning: "로컬 명령은 이 컴퓨터에서 사용자 권한으로 실행됩니다. 신뢰하는 서버만 추가하세요.",
  empty: "아직 MCP 서버가 없습니다.",
  test: "테스트",
  testOk: "연결됨 · 도구 {{count}}개",
  enabled: "켜짐",
  delete: "서버 삭제",
  deleteConfirm: "MCP 서버 \"{{name}}\"을(를) 삭제할까요?",
  permissionNote: "\"편집 전에 묻기\" 모드에서는 모든 MCP 도구 호출에 승인이 필요하며, Claude Code는 이 모드에서 이를 거부합니다.",
  save: "저장",
};

export default mcp;

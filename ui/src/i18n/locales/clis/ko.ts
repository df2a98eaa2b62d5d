import type { Shape } from "../../translate";
import type en from "./en";

const clis: Shape<typeof en> = {
  claudeTitle: "Claude 구독 (Claude Code)",
  claudeBody: "Claude Code를 설치하고 터미널에서 `claude`를 한 번 실행해 Claude 플랜으로 로그인하세요. 그다음은 Vantrel이 실행합니다.",
  codexTitle: "Codex 구독 (Codex CLI)",
  codexBody: "Codex CLI를 설치하고 `codex login`을 한 번 실행해 ChatGPT로 로그인하세요.",
  opencodeTitle: "OpenCode (OpenCode CLI)",
  opencodeBody: "OpenCode CLI를 설치하세요. 무료 OpenCode Zen 모델로 바로 답합니다. 내 공급자(Anthropic, OpenAI, Z.AI 등)를 쓰려면 터미널에서 `opencode auth login`을 실행하세요.",
  installed: "설치됨 {{version}}",
  notFound: "찾을 수 없음",
  signedIn: "로그인됨",
  installGuide: "설치 안내",
  accounts: {
    title: "계정과 우선순위",
    intro: "이 CLI에 계정을 더 추가하세요. 에이전트는 위에서부터 사용하고, 한 계정이 사용 한도에 닿으면 같은 답변을 다음 계정으로 이어 갑니다.",
    defaultName: "기본 계정",
    nextUp: "다음 답변은 \"{{name}}\"을(를) 사용합니다.",
    noneUsable: "지금 답할 수 있는 계정이 없습니다. 로그인하거나 계정을 켜세요.",
    labelPlaceholder: "계정 이름 (예: 회사)",
    active: "사용 중",
    defaultBadge: "평소 로그인",
    limitedUntil: "{{time}}까지 한도",
    skippedUntil: "로그인 실패, {{time}}까지 건너뜀",
    retry: "다시 시도",
    useNow: "이 계정 사용",
    enabled: "이 계정 사용",
    moveUp: "위로",
    moveDown: "아래로",
    signIn: "이 계정으로 로그인",
    add: "계정 추가",
    removeConfirm: "\"{{name}}\"을(를) 삭제할까요? 이 컴퓨터의 로그인 정보도 함께 삭제됩니다.",
    note: "본인 소유의 계정만 추가하세요. 여러 계정 사용에 대한 규칙은 제공자마다 다르니 약관을 확인하세요.",
  },
};

export default clis;

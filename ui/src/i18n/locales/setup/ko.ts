import type { Shape } from "../../translate";
import type en from "./en";

const setup: Shape<typeof en> = {
  connected: "연결되었습니다. 대화를 시작할 수 있습니다.",
  servicesTitle: "Quorvane 서비스 연결",
  servicesBody: "그러면 에이전트가 Quorvane 서비스(문서, 저장소, 슬라이드, 캘린더, Velm 이미지 등)를 사용할 수 있습니다. 승인을 위해 브라우저가 한 번 열립니다.",
  waitingBrowser: "브라우저에서 로그인을 승인하세요…",
  openSignIn: "브라우저가 열리지 않았나요? 로그인 페이지 열기",
  codeHint: "페이지에 코드가 표시되면 여기에 붙여 넣으세요.",
  codePlaceholder: "로그인 페이지의 코드",
  submitCode: "제출",
  cancel: "취소",
  installNotFound: "설치가 끝났지만 프로그램을 찾지 못했습니다. 다시 확인을 누르거나 설정에서 경로를 지정하세요.",
  openai: "다른 OpenAI 호환 서버인가요? 설정에서 주소와 모델을 지정하세요",
  quorvane: { body: "Quorvane에 로그인하고 크레딧으로 사용한 만큼 결제하세요. 로그인 후 한 번 더 누르면 Quorvane 서비스가 연결됩니다." },
  anthropic: { body: "Anthropic Console의 API 키를 붙여 넣으세요. 시스템 키체인에 저장됩니다." },
  claude: {
    installing: "Claude Code 설치 중…",
    approveHint: "Pro 또는 Max 플랜이 있는 Claude 계정으로 로그인한 뒤 여기로 돌아오세요.",
    installAndConnect: "설치하고 Claude로 로그인",
    connect: "Claude로 로그인",
    installNote: "공식 Claude Code를 npm으로 사용자 폴더에 설치합니다. Node.js가 필요하며 관리자 권한은 필요 없습니다.",
  },
  codex: {
    installing: "Codex CLI 설치 중…",
    approveHint: "플랜이 있는 ChatGPT 계정으로 로그인한 뒤 여기로 돌아오세요.",
    installAndConnect: "설치하고 ChatGPT로 로그인",
    connect: "ChatGPT로 로그인",
    installNote: "OpenAI의 공식 Codex CLI를 npm으로 사용자 폴더에 설치합니다. Node.js가 필요하며 관리자 권한은 필요 없습니다.",
  },
  opencode: {
    installing: "OpenCode 설치 중…",
    installAndConnect: "OpenCode 설치",
    connect: "OpenCode 설치",
    installNote: "공식 OpenCode CLI를 npm으로 사용자 폴더에 설치하므로 Node.js가 필요합니다.",
  },
  recheck: "다시 확인",
};

export default setup;

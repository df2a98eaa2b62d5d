import type { English } from "./en";
import type { Shape } from "../translate";
import chat from "./chat/ko";
import running from "./running/ko";
import details from "./details/ko";
import origin from "./origin/ko";
import agents from "./agents/ko";
import character from "./character/ko";
import engine from "./engine/ko";
import mode from "./mode/ko";
import memory from "./memory/ko";
import skills from "./skills/ko";
import settings from "./settings/ko";
import provider from "./provider/ko";
import tools from "./tools/ko";
import mcp from "./mcp/ko";
import schedules from "./schedules/ko";
import weekday from "./weekday/ko";
import setup from "./setup/ko";
import signin from "./signin/ko";
import clis from "./clis/ko";
import office from "./office/ko";
import kits from "./kits/ko";
import weekly from "./weekly/ko";
import welcome from "./welcome/ko";
import monitor from "./monitor/ko";
import bots from "./bots/ko";
import messengers from "./messengers/ko";
import phone from "./phone/ko";
import mailAccounts from "./mailAccounts/ko";
import cloud from "./cloud/ko";
import remote from "./remote/ko";

const ko: Shape<English> = {
  app: { name: "Vantrel", tagline: "내 컴퓨터에서 일하는 개인 에이전트" },
  nav: {
    menu: "메뉴",
    chat: "채팅",
    office: "오피스",
    memory: "메모리",
    kits: "키트",
    skills: "스킬",
    schedules: "일정",
    bots: "봇",
    cloud: "클라우드",
    settings: "설정",
    agent: "에이전트",
    running: "실행 중",
    account: "계정",
    sessions: "대화",
    today: "오늘",
    yesterday: "어제",
    week: "지난 7일",
    older: "이전",
    noSessions: "아직 대화가 없습니다",
    noResults: "일치하는 항목이 없습니다",
    botsRunning: "{{names}} 봇 실행 중",
    creditsShort: "{{credits}} 크레딧",
    agents: "에이전트",
    addAgent: "추가",
    newSession: "새 세션",
    search: "대화 검색",
    delete: "대화 삭제",
    deleteConfirm: "이 대화를 삭제할까요? 되돌릴 수 없습니다.",
  },
  account: {
    ...signin,
    signIn: "로그인",
    expired: "Quorvane 세션이 만료되었습니다. 크레딧을 사용하려면 다시 로그인하세요.",
    browserDoneTitle: "로그인되었습니다",
    browserDoneBody: "이 탭을 닫고 Vantrel로 돌아가세요.",
    browserErrorTitle: "로그인에 실패했습니다",
    browserErrorBody: "Vantrel로 돌아가 다시 시도하세요.",
    signInUnavailable: "이 빌드에서는 아직 로그인을 사용할 수 없습니다.",
    cancel: "취소",
  },
  update: {
    checkFailed: "업데이트를 확인하지 못했습니다.",
    off: "이 빌드에서는 업데이트가 꺼져 있습니다. 새 버전은 이 Vantrel을 받은 곳에서 받으세요.",
    packaged: "Vantrel은 여기서 스스로 업데이트할 수 없습니다. 이 버전을 설치한 방법(예: 패키지 관리자)으로 새 버전을 설치하세요.",
    upToDate: "최신 버전을 사용 중입니다.",
    failed: "업데이트를 설치하지 못했습니다. 다시 시도하거나 Vantrel 웹사이트에서 내려받으세요.",
    downloading: "내려받는 중… {{percent}}%",
    available: "버전 {{version}}을(를) 사용할 수 있습니다",
    installing: "설치하는 중입니다. 앱이 다시 시작됩니다.",
    hint: "앱이 다시 시작되는 동안 실행 중인 작업이 멈춥니다.",
    install: "지금 업데이트",
    download: "업데이트 내려받기",
    checking: "확인하는 중…",
    check: "업데이트 확인",
    downloadFailed: "내려받기 실패: {{reason}}",
    verifyFailed: "내려받은 파일이 릴리스와 일치하지 않습니다.",
  },
  connection: {
    downTitle: "Vantrel이 실행 중이 아닙니다",
    downBody: "이전에 시작했던 곳에서 다시 시작한 뒤, 출력되는 새 주소를 새 탭에서 여세요. 입력한 내용은 이 탭에만 남아 있으니 필요한 내용은 여기서 새 탭으로 옮겨 주세요.",
    down: "Vantrel이 실행 중이 아닙니다. 다시 시작한 뒤 출력되는 새 주소를 여세요.",
    restartingTitle: "업데이트를 마치기 위해 Vantrel을 다시 시작하는 중입니다",
    restartingBody: "시작한 곳에 새 주소가 출력됩니다. 계속하려면 그 주소를 여세요.",
    replacedTitle: "Vantrel이 다시 시작되었습니다",
    updatedTitle: "Vantrel이 새 버전으로 다시 시작되었습니다",
    replacedBody: "이 탭은 이전 실행의 것입니다. Vantrel을 시작한 곳에 새 주소가 출력되었으니 그 주소를 여세요.",
    replaced: "Vantrel이 다시 시작되었습니다. 시작한 곳에 출력된 새 주소를 여세요.",
    stalledTitle: "Vantrel이 이 탭에 응답하지 않습니다",
    stalledBody: "이 탭의 요청이 기다리고 있지만 아직 아무 응답도 받지 못했습니다. 이 브라우저에 Vantrel 탭이 많이 열려 있다면 몇 개를 닫으세요. Vantrel이 응답하면 이 탭은 저절로 이어집니다.",
  },
  tab: {
    tooLarge: "{{name}}의 크기가 {{mb}}MB를 넘습니다",
    folderTitle: "폴더 선택",
    folderBody: "Vantrel이 실행 중인 컴퓨터에 있는 폴더의 경로를 입력하세요.",
    folderPlaceholder: "/home/you/project",
    folderChoose: "이 폴더 사용",
    folderNotAbsolute: "/로 시작하는 전체 경로를 입력하세요(홈 폴더는 ~).",
    folderNotFound: "{{path}}에 폴더가 없습니다.",
    notAFolder: "{{path}}은(는) 폴더가 아니라 파일입니다.",
    pageBlocked: "브라우저가 페이지가 열리는 것을 막았습니다.",
    openPage: "{{host}} 열기",
    openFolderFailed: "여기서는 폴더를 열 수 없습니다. 폴더는 Vantrel이 실행 중인 컴퓨터의 {{path}}에 있습니다.",
  },
  computer: { operating: "에이전트가 제어 중", stop: "중지" },
  common: {
    close: "닫기",
    confirm: "확인",
    loading: "불러오는 중…",
    optional: "선택 사항",
    notAvailable: "아직 사용할 수 없음",
    notAvailableHint: "이 기능은 아직 이 빌드에 포함되지 않았습니다.",
  },
  errors: {
    BUSY: "이 대화는 아직 실행 중입니다.",
    NOT_SIGNED_IN: "먼저 Quorvane에 로그인하세요.",
    SIGN_IN_REQUIRED: "이 기능을 쓰려면 Quorvane에 로그인하세요.",
    INVALID_CREDENTIALS: "이메일 또는 비밀번호가 올바르지 않습니다.",
    INSUFFICIENT_TOKENS: "Quorvane 크레딧이 부족합니다.",
    TOKEN_CHECK_UNAVAILABLE: "크레딧을 확인할 수 없습니다. 잠시 후 다시 시도하세요.",
    CLAUDE_NOT_INSTALLED: "Claude Code가 설치되어 있지 않습니다. 설정 > 엔진을 확인하세요.",
    CODEX_NOT_INSTALLED: "Codex CLI가 설치되어 있지 않습니다. 설정 > 엔진을 확인하세요.",
    API_KEY_REQUIRED: "설정 > 엔진에서 API 키를 추가하세요.",
    MODEL_REQUIRED: "설정 > 엔진에서 모델 이름을 지정하세요.",
    INVALID_API_KEY: "API 키가 거부되었습니다.",
    NETWORK_ERROR: "네트워크 오류입니다. 연결을 확인하세요.",
    INVALID_BOT_TOKEN: "봇 토큰이 작동하지 않았습니다.",
    KEYCHAIN_UNAVAILABLE: "시스템 키체인에 저장하지 못했습니다.",
    SIGN_IN_CANCELLED: "로그인이 취소되었습니다.",
    SIGN_IN_TIMEOUT: "로그인 시간이 너무 오래 걸렸습니다.",
    CONNECTOR_EXPIRED: "Quorvane 연결이 만료되었습니다. 설정에서 다시 연결하세요.",
    VALIDATION_ERROR: "입력한 값을 확인하세요.",
    CLI_AUTH:
      "Claude Code에 로그인되어 있지 않습니다. 터미널에서 `claude`를 실행하고 Claude 요금제로 로그인하세요.",
    CODEX_AUTH: "Codex에 로그인되어 있지 않습니다. 터미널에서 `codex login`을 실행하세요.",
    CLI_FAILED: "엔진이 오류로 중지되었습니다. 자세한 내용은 아래에 있습니다.",
    MCP_SERVER_FAILED: "MCP 서버에 연결할 수 없습니다.",
    LOCAL_SERVER_DOWN: "로컬 모델 서버가 실행 중이 아닙니다. 앱을 열고 다시 시도하세요.",
    NO_AGENT: "먼저 에이전트를 만드세요.",
    NO_ENGINE: "이 에이전트에는 엔진이 없습니다. 에이전트 설정에서 추가하세요.",
    NO_ENGINE_READY: "이 에이전트의 엔진 중 응답한 것이 없습니다. 엔진 우선순위를 확인하세요.",
    CLI_LIMIT:
      "이 계정이 사용 한도에 도달했습니다. 설정 > 엔진에서 다른 계정을 추가하면 자동으로 이어갑니다.",
    NO_CLI_ACCOUNT:
      "이 CLI의 모든 계정이 꺼져 있거나 로그인되어 있지 않습니다. 설정 > 엔진을 확인하세요.",
    TOO_MANY_ACCOUNTS: "CLI마다 계정을 최대 10개까지 추가할 수 있습니다.",
    STEP_LIMIT: '완료하기 전에 40단계에서 멈췄습니다. 계속하려면 "continue"를 보내세요.',
    USER_INTERRUPTED: "컴퓨터를 제어하던 에이전트를 중지했습니다.",
  },
  chat,
  running,
  details,
  origin,
  agents,
  character,
  engine,
  mode,
  memory,
  skills,
  settings: { ...settings, ...clis },
  provider,
  tools,
  mcp,
  schedules,
  weekday,
  setup,
  office,
  kits,
  weekly,
  welcome,
  monitor,
  bots,
  messengers,
  phone,
  mailAccounts,
  cloud,
  remote,
};

export default ko;

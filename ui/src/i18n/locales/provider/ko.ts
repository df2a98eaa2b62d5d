import type { Shape } from "../../translate";
import type en from "./en";

const provider: Shape<typeof en> = {
  about: {
    openrouter: "키 하나로 Anthropic, OpenAI, Google, DeepSeek 등 수백 개 모델을 사용합니다. 도구를 쓸 수 있는 모델만 표시됩니다.",
    ollama: "내 컴퓨터에서 오픈 모델을 실행합니다. 키도 비용도 없고 오프라인에서도 작동합니다. 작은 모델은 도구를 잘 다루지 못할 수 있습니다.",
    lmstudio: "LM Studio 로컬 서버로 내 컴퓨터에서 오픈 모델을 실행합니다. 키가 필요 없습니다.",
    zai: "Z.ai의 GLM 모델입니다. 키가 GLM Coding Plan에서 발급되었다면 GLM Coding Plan을 선택하세요.",
    deepseek: "공식 DeepSeek API로 DeepSeek 모델을 사용합니다.",
    gemini: "Google의 OpenAI 호환 엔드포인트로 Gemini 모델을 사용합니다. 키는 Google AI Studio에서 받으세요.",
    groq: "Groq에서 호스팅하는 빠른 오픈 모델입니다.",
    mistral: "공식 Mistral API로 Mistral 모델을 사용합니다.",
    xai: "xAI API로 Grok 모델을 사용합니다.",
  },
  local: "이 컴퓨터에서",
  cloud: "API 키",
  addToAgent: "준비됐습니다. 에이전트의 엔진 우선순위에 추가하세요.",
  plan: "플랜",
  endpoints: {
    zai: {
      default: "API (사용한 만큼 결제)",
      coding: "GLM Coding Plan",
    },
  },
  keyStored: "API 키가 시스템 키체인에 저장됨",
  removeKey: "키 삭제",
  getKey: "{{name}} API 키 받기",
  keyLabel: "{{name}} API 키",
  keyPlaceholder: "API 키를 붙여 넣으세요",
  keySaved: "키를 저장했습니다",
  keyNote: "키는 시스템 키체인에만 저장되며 이 제공업체에만 전송됩니다.",
  notRunning: "{{name}}이(가) 이 컴퓨터에서 실행 중이 아닙니다.",
  running: "{{name}}이(가) 이 컴퓨터에서 실행 중입니다.",
  download: "{{name}} 다운로드",
  startHint: {
    ollama: "Ollama를 설치하고 연 다음 다시 확인을 누르세요. 내 컴퓨터에서 무료로 모델을 실행합니다.",
    lmstudio: "LM Studio를 설치하고 모델을 받은 뒤 로컬 서버를 켜고 다시 확인을 누르세요.",
  },
  address: "서버 주소",
  model: "모델",
  loadingModels: "모델 불러오는 중…",
  reloadModels: "목록 새로고침",
  noModels: "{{name}}에 아직 모델이 없습니다. {{name}} 앱에서 모델을 받은 뒤 목록을 새로고침하세요.",
};

export default provider;

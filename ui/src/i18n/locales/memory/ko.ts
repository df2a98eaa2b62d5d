import type { Shape } from "../../translate";
import type en from "./en";

const memory: Shape<typeof en> = {
  title: "메모리",
  intro: "Vantrel이 대화를 넘어 기억하는 내용입니다. 에이전트가 스스로 추가하며, 무엇이든 고치거나 지울 수 있습니다.",
  autoReflect: "작업 후 학습",
  autoReflectHint: "여러 도구를 사용한 작업이 끝나면 작은 모델이 돌아보고 오래 유지할 사실은 메모리에, 반복할 수 있는 절차는 새 스킬로 저장합니다. Quorvane 크레딧이나 Anthropic 키를 조금 사용합니다.",
  user: "나에 대해",
  notes: "메모",
  userPlaceholder: "예: 짧은 답변과 미터법 단위를 선호합니다",
  notesPlaceholder: "예: 쇼핑몰 사이트는 main 브랜치에서 make deploy로 배포합니다",
  add: "추가",
  edit: "편집",
  delete: "삭제",
  save: "저장",
  cancel: "취소",
  empty: "아직 없습니다",
  soulTitle: "성격",
  soulIntro: "에이전트가 말하고 일하는 방식입니다. 모든 대화에 추가됩니다.",
  saved: "저장했습니다",
};

export default memory;

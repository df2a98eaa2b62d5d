import type { Shape } from "../../translate";
import type en from "./en";

const kits: Shape<typeof en> = {
  title: "업무 키트",
  intro: "한 번 켜 두면 되는 준비된 작업입니다. 시간과 결과 보낼 곳을 고르면 나머지는 에이전트가 일정대로 합니다.",
  billing: "키트는 에이전트의 엔진으로 실행됩니다. Quorvane 엔진을 쓰면 실행마다 다른 작업처럼 크레딧이 듭니다.",
  usesServices: "Quorvane 서비스 사용",
  turnOn: "켜기",
  save: "저장",
  settings: "설정",
  removeConfirm: "\"{{name}}\" 키트를 삭제할까요?",
  folder: "폴더",
  folderHint: "키트는 이 폴더 안에서만 작업합니다.",
  folderPlaceholder: "예: /home/me/Downloads",
  browse: "찾아보기",
  urls: "지켜볼 페이지",
  urlsHint: "한 줄에 주소 하나, 최대 20개.",
  topics: "주제",
  topicsHint: "쉼표로 구분, 예: AI 칩, 전기차 배터리",
  deliverHint: "결과는 봇과 연결한 채팅으로 갑니다. 연결된 채팅이 없으면 데스크톱 알림으로 보여 줍니다.",
  needsMail: "먼저 설정 > 메일과 캘린더에서 메일 계정을 연결하세요.",
  needsConnector: "이 키트는 Quorvane 서비스(캘린더, 문서, 설문)를 씁니다. 설정에서 한 번 연결하세요.",
  activated: "\"{{name}}\"을(를) 켰습니다.",
  updated: "\"{{name}}\"을(를) 저장했습니다.",
  items: {
    "morning-briefing": {
      name: "아침 브리핑",
      desc: "매일 아침 메시지 하나로: 오늘 일정, 답장을 기다리는 메일, 어제 작업 결과, 관심 주제 뉴스. 답장해서 바로 처리할 수 있습니다.",
    },
    "inbox-triage": {
      name: "받은편지함 정리",
      desc: "평일 아침마다 새 메일을 내가 볼 것과 미뤄도 될 것으로 나누고, 확인할 답장 초안을 저장합니다.",
    },
    "downloads-tidy": {
      name: "폴더 정리",
      desc: "매주 흩어진 파일을 종류와 월별 폴더로 정리합니다. 아무것도 지우지 않습니다.",
    },
    "weekly-report": {
      name: "주간 보고서 초안",
      desc: "매주 금요일 캘린더와 바뀐 파일로 주간 보고서를 쓰고 Quorvane Docs에 저장합니다.",
    },
    "meeting-followup": {
      name: "회의 후속 조치",
      desc: "매일 업무가 끝날 때 오늘 회의의 할 일을 하나의 문서에 이어서 정리합니다.",
    },
    "price-watch": {
      name: "가격·경쟁사 모니터링",
      desc: "고른 페이지를 매일 아침 확인하고 바뀐 것만 알려 줍니다.",
    },
    "forms-digest": {
      name: "새 설문 응답",
      desc: "매일 저녁 Quorvane Forms의 새 응답을 요약합니다.",
    },
  },
  badge: "키트",
};

export default kits;

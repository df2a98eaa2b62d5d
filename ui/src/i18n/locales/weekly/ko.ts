import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "이번 주 어시스턴트가 한 일 ({{from}} ~ {{to}})",
  done: "작업 {{n}}개 완료",
  failed: "{{n}}개 실패",
  runs: "예약 작업: {{list}}",
  bots: "메신저 요청: {{n}}",
  remote: "quorvane.kr에서 온 명령: {{n}}",
  services: "사용한 서비스: {{list}}",
  footer: "Vantrel을 열어 각 작업을 확인하세요.",
  toggle: "주간 \"어시스턴트가 한 일\" 보고서",
  toggleHint: "그 주에 작업이 충분하면 매주 금요일 저녁 짧은 요약을 메신저(또는 알림)로 보냅니다.",
};

export default weekly;

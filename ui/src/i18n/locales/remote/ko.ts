import type { Shape } from "../../translate";
import type en from "./en";

const remote: Shape<typeof en> = {
  title: "원격 제어",
  intro: "quorvane.kr의 에이전트 페이지에서 이 컴퓨터의 에이전트에 명령을 보냅니다. 명령은 각 에이전트의 권한 모드와 폴더로 이 컴퓨터에서 실행되며, 승인 요청은 여기와 웹 모두에 표시됩니다.",
  allow: "원격 제어 허용",
  allowHint: "직접 켜기 전까지는 꺼져 있습니다. 끄거나 로그아웃하면 이 컴퓨터와 웹의 연결이 끊어집니다.",
  signInFirst: "원격 제어를 허용하려면 Quorvane에 로그인하세요.",
  connected: "연결됨",
  offline: "Quorvane에 연결할 수 없어 다시 시도하는 중",
  connecting: "연결 중…",
  running: "{{count}}개 실행 중",
  openWeb: "에이전트 페이지 열기",
  revoked: "웹에서 이 컴퓨터의 연결이 끊어져 원격 제어가 꺼졌습니다. 다시 연결하려면 다시 켜세요.",
  alias: "별칭",
  aliasHint: "quorvane.kr의 에이전트 페이지에 표시되어 컴퓨터를 구별할 수 있습니다. 최대 60자.",
  memo: "메모",
  memoHint: "일반 텍스트, 최대 2,000자이며 quorvane.kr과 동기화됩니다.",
  pending: "여기에 저장되었습니다. 이 컴퓨터가 다시 연결되면 동기화됩니다.",
  rejected: "Quorvane이 업데이트를 거부했습니다. 다시 시도하는 중",
  expired: "로그인 만료",
  signInExpired: "Quorvane 로그인이 만료되어 이 컴퓨터의 동기화가 멈췄습니다. 다시 로그인하면 다시 연결됩니다.",
  deviceLimit: "이 계정에 연결할 수 있는 컴퓨터 수가 이미 가득 찼습니다. 에이전트 페이지에서 하나를 연결 해제한 뒤 원격 제어를 다시 켜세요.",
};

export default remote;

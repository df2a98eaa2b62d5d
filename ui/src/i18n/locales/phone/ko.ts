import type { Shape } from "../../translate";
import type en from "./en";

const phone: Shape<typeof en> = {
  title: "휴대폰에서 요청하기",
  intro: "외출 중에도 이 컴퓨터에 일을 맡기고, 위험한 단계는 휴대폰에서 승인하세요.",
  messengerTitle: "메신저에서",
  messengerBody: "Telegram 봇(또는 Discord, Slack, Signal, 이메일)에 메시지를 보내세요. 봇은 이 컴퓨터에서 실행되며 Quorvane 서버는 관여하지 않습니다.",
  connectTelegram: "Telegram 연결",
  webTitle: "어느 브라우저에서나",
  webBody: "휴대폰에서 Quorvane 계정의 에이전트 페이지를 열고 이 컴퓨터의 에이전트에게 명령을 보내세요.",
  relayNotice: "웹 명령과 답장은 Quorvane 서버를 거쳐 전달되며 30일간 보관됩니다. 메신저 봇은 이 중계를 사용하지 않습니다.",
  approveTitle: "휴대폰에서 승인하기",
  approveBody: "에이전트가 명령을 실행하거나 파일을 지우려 하면 요청한 곳으로 승인 요청이 옵니다.",
  approveNote: "메신저에서 /approve 또는 /deny로 답하거나, 계정의 에이전트 페이지에서 요청을 허용하세요.",
};

export default phone;

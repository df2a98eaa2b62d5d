import type { Shape } from "../../translate";
import type en from "./en";

const mailAccounts: Shape<typeof en> = {
  title: "메일과 캘린더",
  intro: "앱 비밀번호 대신 클릭 한 번으로 Gmail이나 Outlook을 연결하세요. 에이전트가 받은편지함을 읽고, 답장 초안을 저장하고, 캘린더를 볼 수 있습니다. 스스로 메일을 보내거나 삭제하지는 않습니다.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Google 연결", microsoft: "Microsoft 연결" },
  remove: "연결 해제",
  removeConfirm: "{{email}} 연결을 해제할까요? 이 계정을 쓰는 봇과 키트는 다시 연결할 때까지 멈춥니다.",
  connected: "{{email}} 연결됨",
  unavailable: "이 버튼은 이 빌드에서 아직 사용할 수 없습니다.",
  privacy: "로그인 정보는 시스템 키체인에 보관됩니다. 메일은 이 컴퓨터에서 읽으며 Quorvane 서버에 저장되지 않습니다.",
};

export default mailAccounts;

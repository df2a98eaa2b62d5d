import type signinEn from "./en";

const signin: Record<keyof typeof signinEn, string> = {
  why: "로그인은 선택 사항입니다. 로그인하면 Quorvane 크레딧과 Quorvane 서비스(문서, 저장소, 슬라이드, Velm 이미지 등)를 도구로 쓸 수 있으며, 나머지는 계정 없이도 모두 작동합니다.",
  waitingBrowser: "브라우저에서 로그인을 마치세요…",
  cancel: "취소",
  google: "Google로 계속하기",
  apple: "Apple로 계속하기",
  or: "또는",
  email: "이메일",
  password: "비밀번호",
  createAccount: "계정 만들기",
  forgot: "비밀번호를 잊으셨나요?",
  title: "Quorvane 계정",
  signedInAs: "{{email}}(으)로 로그인됨",
  credits: "{{credits}} 크레딧",
  topUp: "크레딧 받기",
  signOut: "로그아웃",
  localNote: "로그아웃해도 이 컴퓨터의 대화, 메모리, 스킬은 그대로 남습니다.",
  connect: "연결",
  connector: "Quorvane 서비스",
  connected: "연결됨 · 도구 {{count}}개",
  connectorBody: "공식 MCP 커넥터를 통해 에이전트가 Quorvane 서비스를 사용하게 합니다. 도구를 호출할 때마다 크레딧이 사용됩니다.",
  disconnect: "연결 해제",
  connecting: "브라우저를 기다리는 중…",
  useConnector: "대화에서 Quorvane 서비스 사용",
};

export default signin;

// The sign-in dialog and the account card of the settings page.
const signin = {
  why: "Signing in is optional. It unlocks Quorvane credits and Quorvane services (documents, storage, slides, Velm images and more) as tools; everything else works without an account.",
  waitingBrowser: "Finish signing in in your browser…",
  cancel: "Cancel",
  google: "Continue with Google",
  apple: "Continue with Apple",
  or: "or",
  email: "Email",
  password: "Password",
  createAccount: "Create an account",
  forgot: "Forgot password?",
  title: "Quorvane account",
  signedInAs: "Signed in as {{email}}",
  credits: "{{credits}} credits",
  topUp: "Get credits",
  signOut: "Sign out",
  localNote: "Signing out keeps your conversations, memory and skills on this computer.",
  connect: "Connect",
  connector: "Quorvane services",
  connected: "Connected · {{count}} tools",
  connectorBody: "Let the agent use your Quorvane services through the official MCP connector. Each tool call uses credits.",
  disconnect: "Disconnect",
  connecting: "Waiting for the browser…",
  useConnector: "Use Quorvane services in conversations",
};

export default signin;

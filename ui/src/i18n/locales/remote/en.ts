// The Remote control section of the settings.
const remote = {
  title: "Remote control",
  intro:
    "Send commands to this computer's agents from the agent page on quorvane.kr. They run here with each agent's own permission mode and folder, and approval requests show up both here and on the web.",
  allow: "Allow remote control",
  allowHint: "Off until you turn it on. Turning it off or signing out disconnects this computer from the web.",
  signInFirst: "Sign in to Quorvane to allow remote control.",
  connected: "Connected",
  offline: "Can't reach Quorvane, retrying",
  connecting: "Connecting…",
  running: "{{count}} running",
  openWeb: "Open the agent page",
  revoked:
    "This computer was disconnected on the web, so remote control was turned off. Turn it on again to reconnect.",
  alias: "Alias",
  aliasHint: "Shown on the agent page on quorvane.kr so you can tell your computers apart. Up to 60 characters.",
  memo: "Memo",
  memoHint: "Plain text, up to 2,000 characters, kept in sync with quorvane.kr.",
  pending: "Saved here. It syncs when this computer reconnects.",
  rejected: "Quorvane refused an update, retrying",
  expired: "Sign-in expired",
  signInExpired: "Your Quorvane sign-in expired, so this computer stopped syncing. Sign in again to reconnect.",
  deviceLimit: "Your account already has as many computers connected as it allows. Disconnect one on the agent page, then turn remote control on again.",
};

export default remote;

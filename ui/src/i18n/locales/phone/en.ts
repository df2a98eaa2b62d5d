// The phone card of the Bots screen: asking and approving from a phone.
const phone = {
  title: "Ask from your phone",
  intro: "Send work to this computer while you are out, and approve risky steps from your phone.",
  messengerTitle: "From your messenger",
  messengerBody: "Message your Telegram bot (or Discord, Slack, Signal, email). It runs on this computer and Quorvane servers are not involved.",
  connectTelegram: "Connect Telegram",
  webTitle: "From any browser",
  webBody: "Open the agent page of your Quorvane account on your phone and send commands to the agents on this computer.",
  relayNotice: "Web commands and replies are relayed through Quorvane servers and kept for 30 days. Messenger bots do not use the relay.",
  approveTitle: "Approve from your phone",
  approveBody: "When the agent wants to run a command or delete a file, you get the request where you asked.",
  approveNote: "Reply /approve or /deny in the messenger, or allow the request on the agent page of your account.",
};

export default phone;

// The Mail and calendar section of the settings.
const mailAccounts = {
  title: "Mail and calendar",
  intro: "Connect Gmail or Outlook with one click instead of an app password. The agent can then read your inbox, save reply drafts and see your calendar. It never sends or deletes mail on its own.",
  provider: { google: "Google", microsoft: "Microsoft" },
  connect: { google: "Connect Google", microsoft: "Connect Microsoft" },
  remove: "Disconnect",
  removeConfirm: "Disconnect {{email}}? Bots and kits that use it stop until you connect again.",
  connected: "Connected {{email}}",
  unavailable: "This button is not available in this build yet.",
  privacy: "Sign-ins stay in your system keychain. Mail is read on this computer and is not stored on Quorvane servers.",
};

export default mailAccounts;

// The Kits screen.
const kits = {
  title: "Work kits",
  intro: "Ready-made jobs you switch on once. Pick a time and where to send the result; the agent does the rest on schedule.",
  billing: "Kits run on the agent's engines. With the Quorvane engine, each run uses credits like any other task.",
  usesServices: "Uses Quorvane services",
  turnOn: "Switch on",
  save: "Save",
  settings: "Settings",
  removeConfirm: "Remove the kit \"{{name}}\"?",
  folder: "Folder",
  folderHint: "The kit works only inside this folder.",
  folderPlaceholder: "e.g. /home/me/Downloads",
  browse: "Browse",
  urls: "Pages to watch",
  urlsHint: "One address per line, up to 20.",
  topics: "Topics",
  topicsHint: "Comma-separated, e.g. AI chips, EV batteries",
  deliverHint: "The result goes to a chat you have paired with the bot. Without one it shows as a desktop notification.",
  needsMail: "Connect a mail account first in Settings > Mail and calendar.",
  needsConnector: "This kit uses your Quorvane services (calendar, documents, forms). Connect them once in Settings.",
  activated: "\"{{name}}\" is on.",
  updated: "\"{{name}}\" saved.",
  items: {
    "morning-briefing": {
      name: "Morning briefing",
      desc: "One message every morning: today's schedule, emails waiting for a reply, how yesterday's tasks went and news on your topics. Reply to it to act on any item.",
    },
    "inbox-triage": {
      name: "Inbox triage",
      desc: "Every weekday morning, sorts new mail into what needs you and what can wait, and saves reply drafts for you to check.",
    },
    "downloads-tidy": {
      name: "Tidy a folder",
      desc: "Sorts loose files into folders by type and month every week. Never deletes anything.",
    },
    "weekly-report": {
      name: "Weekly report draft",
      desc: "Every Friday, drafts your weekly report from your calendar and changed files and saves it in Quorvane Docs.",
    },
    "meeting-followup": {
      name: "Meeting follow-ups",
      desc: "At the end of each workday, lists the actions from today's meetings in one running document.",
    },
    "price-watch": {
      name: "Watch prices and competitors",
      desc: "Checks the pages you choose every morning and tells you only what changed.",
    },
    "forms-digest": {
      name: "New form responses",
      desc: "Every evening, summarizes new responses to your Quorvane Forms.",
    },
  },
  badge: "Kit",
};

export default kits;

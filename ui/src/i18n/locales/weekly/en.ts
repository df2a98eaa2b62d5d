// The weekly report: its switch, and the texts the back end composes the report from.
const weekly = {
  title: "What your assistant did this week ({{from}} to {{to}})",
  done: "Finished {{n}} tasks",
  failed: "{{n}} failed",
  runs: "Scheduled work: {{list}}",
  bots: "Requests from your messengers: {{n}}",
  remote: "Commands from quorvane.kr: {{n}}",
  services: "Used: {{list}}",
  footer: "Open Vantrel to see each task.",
  toggle: "Weekly \"what your assistant did\" report",
  toggleHint: "Every Friday evening, a short summary goes to your messenger (or a notification) when there was enough work that week.",
};

export default weekly;

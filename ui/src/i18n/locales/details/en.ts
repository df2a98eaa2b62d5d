// The details panel of the chat screen.
const details = {
  working: "Working now",
  order: "Request order",
  answering: "Answering",
  skipped: "Skipped",
  files: "Changed files",
  noFiles: "No files changed yet",
  credits: "Credits this session",
  balance: "Credits used · {{balance}} left",
  noUsage: "Nothing used yet",
};

export default details;

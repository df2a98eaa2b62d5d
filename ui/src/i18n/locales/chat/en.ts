// Chat screen, composer, transcript, rewind and fork.
const chat = {
  newChat: "New conversation",
  emptyTitle: "Start a conversation",
  approvalExpired: "That request is no longer waiting.",
  filesRestored: "Restored {{count}} files",
  filesSkipped:
    "Left {{count}} files as they are because they changed afterwards or could not be restored: {{names}}",
  forkTitle: "{{title}} (fork)",
};

export default chat;

import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "Percakapan baru",
  emptyTitle: "Mulai percakapan",
  approvalExpired: "Permintaan itu sudah tidak menunggu lagi.",
  filesRestored: "{{count}} file dipulihkan",
  filesSkipped:
    "{{count}} file dibiarkan apa adanya karena berubah setelahnya atau tidak dapat dipulihkan: {{names}}",
  forkTitle: "{{title}} (cabang)",
};

export default chat;

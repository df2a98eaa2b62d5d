import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "নতুন কথোপকথন",
  emptyTitle: "একটি কথোপকথন শুরু করুন",
  approvalExpired: "সেই অনুরোধটি আর অপেক্ষায় নেই।",
  filesRestored: "{{count}}টি ফাইল পুনরুদ্ধার করা হয়েছে",
  filesSkipped:
    "{{count}}টি ফাইল যেমন ছিল তেমন রাখা হয়েছে, কারণ সেগুলো পরে বদলেছে বা পুনরুদ্ধার করা যায়নি: {{names}}",
  forkTitle: "{{title}} (শাখা)",
};

export default chat;

import type { Shape } from "../../translate";
import type en from "./en";

const chat: Shape<typeof en> = {
  newChat: "புதிய உரையாடல்",
  emptyTitle: "ஒரு உரையாடலைத் தொடங்குங்கள்",
  approvalExpired: "அந்தக் கோரிக்கை இனி காத்திருக்கவில்லை.",
  filesRestored: "{{count}} கோப்புகள் மீட்டமைக்கப்பட்டன",
  filesSkipped:
    "{{count}} கோப்புகள் பின்னர் மாறியதால் அல்லது மீட்டமைக்க முடியாததால் அப்படியே விடப்பட்டன: {{names}}",
  forkTitle: "{{title}} (கிளை)",
};

export default chat;

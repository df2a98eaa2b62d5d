import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "संपादनापूर्वी विचारा",
  ask_hint: "फाइल संपादने आणि कमांड तुमच्या मंजुरीची वाट पाहतात",
  ask_short: "आधी विचारा",
  acceptEdits: "फाइल्स आपोआप संपादित करा",
  acceptEdits_hint: "संपादने चालतात; कमांड मंजुरीची वाट पाहतात",
  acceptEdits_short: "स्वयं फाइल संपादन",
  auto: "सर्व काही आपोआप चालवा",
  auto_hint: "संपादने आणि कमांड चालतात; विध्वंसक कमांड अजूनही विचारतात",
  auto_short: "पूर्णपणे स्वयंचलित",
};

export default mode;

import type { Shape } from "../../translate";
import type en from "./en";

const mode: Shape<typeof en> = {
  ask: "திருத்தும் முன் கேள்",
  ask_hint: "கோப்புத் திருத்தங்களும் கட்டளைகளும் உங்கள் ஒப்புதலுக்குக் காத்திருக்கும்",
  ask_short: "முதலில் கேள்",
  acceptEdits: "கோப்புகளைத் தானாகத் திருத்து",
  acceptEdits_hint: "திருத்தங்கள் இயங்கும்; கட்டளைகள் ஒப்புதலுக்குக் காத்திருக்கும்",
  acceptEdits_short: "தானியங்கு திருத்தம்",
  auto: "அனைத்தையும் தானாக இயக்கு",
  auto_hint: "திருத்தங்களும் கட்டளைகளும் இயங்கும்; அழிக்கும் கட்டளைகள் இன்னும் கேட்கும்",
  auto_short: "முழுத் தானியங்கி",
};

export default mode;

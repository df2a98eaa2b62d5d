import type { Shape } from "../../translate";
import type en from "./en";

const weekly: Shape<typeof en> = {
  title: "या आठवड्यात तुमच्या सहाय्यकाने काय केले ({{from}} ते {{to}})",
  done: "{{n}} कामे पूर्ण",
  failed: "{{n}} अयशस्वी",
  runs: "नियोजित काम: {{list}}",
  bots: "तुमच्या मेसेंजरवरून विनंत्या: {{n}}",
  remote: "quorvane.kr वरून आदेश: {{n}}",
  services: "वापरलेले: {{list}}",
  footer: "प्रत्येक काम पाहण्यासाठी Vantrel उघडा.",
  toggle: "साप्ताहिक \"सहाय्यकाने काय केले\" अहवाल",
  toggleHint: "त्या आठवड्यात पुरेसे काम झाले असल्यास दर शुक्रवारी संध्याकाळी एक छोटा सारांश तुमच्या मेसेंजरवर (किंवा सूचना म्हणून) जातो.",
};

export default weekly;

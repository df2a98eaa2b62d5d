import type { Shape } from "../../translate";
import type en from "./en";

const details: Shape<typeof en> = {
  working: "ఇప్పుడు పని చేస్తోంది",
  order: "అభ్యర్థన క్రమం",
  answering: "జవాబిస్తోంది",
  skipped: "దాటవేయబడింది",
  files: "మార్చిన ఫైళ్లు",
  noFiles: "ఇంకా ఏ ఫైల్ మారలేదు",
  credits: "ఈ సెషన్ క్రెడిట్‌లు",
  balance: "వాడిన క్రెడిట్‌లు · {{balance}} మిగిలాయి",
  noUsage: "ఇంకా ఏదీ వాడలేదు",
};

export default details;

// Reads the JSON of `vitest bench --outputJson` and holds the avatar frame to at most 5% of
// preparing the volume, both from the same run.
import { readFileSync } from "node:fs";

const report = JSON.parse(readFileSync(process.argv[2], "utf8"));
const marks = new Map();
for (const file of report.files ?? [])
  for (const group of file.groups ?? []) for (const b of group.benchmarks ?? []) marks.set(b.name, b.median ?? b.mean);
const prepare = marks.get("prepare the volume");
const frame = marks.get("one frame at 42 px");
if (!(prepare > 0) || !(frame > 0)) {
  console.error("avatar bench: both measurements are needed", [...marks.keys()]);
  process.exit(1);
}
const share = (100 * frame) / prepare;
console.log(`avatar frame: ${frame.toFixed(4)} ms, volume: ${prepare.toFixed(2)} ms, frame = ${share.toFixed(2)}% of the volume (limit 5%)`);
if (share > 5) process.exit(1);

// Renders every scene of scenes.mjs, light and dark, to the animated GIF and the still PNG
// under src/illustrations/art/. Needs Chromium and ImageMagick's convert.
// Run once after changing a scene: node art/illustrations.mjs [scene ...]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openRenderer } from "./chromium.mjs";
import { SCENES, sceneSvg } from "./scenes.mjs";

const FRAMES = 12;
const DELAY = 10; // hundredths of a second per frame
const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "..", "src", "illustrations", "art");
mkdirSync(out, { recursive: true });

const wanted = process.argv.slice(2);
const names = wanted.length ? wanted : Object.keys(SCENES);
const r = await openRenderer();
const work = mkdtempSync(join(tmpdir(), "vantrel-frames-"));
try {
  for (const name of names) {
    for (const version of ["light", "dark"]) {
      const frames = [];
      for (let i = 0; i < FRAMES; i++) {
        const f = join(work, `${name}-${version}-${String(i).padStart(2, "0")}.png`);
        writeFileSync(f, await r.png(sceneSvg(name, version, i / FRAMES), 480, 400));
        frames.push(f);
      }
      execFileSync("convert", [frames[0], "-strip", join(out, `${name}-${version}.png`)]);
      execFileSync("convert", [
        "-delay", String(DELAY), "-loop", "0", "-dispose", "background",
        ...frames, "-channel", "A", "-threshold", "50%", "+channel",
        "+dither", "-colors", "48", "-layers", "Optimize",
        join(out, `${name}-${version}.gif`),
      ]);
    }
    console.log(name);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
  await r.close();
}

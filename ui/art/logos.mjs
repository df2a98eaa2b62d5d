// Turns the logo sources in art/logo/ into the PNG files under public/logo/.
// Run once after changing a source: node art/logos.mjs
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openRenderer } from "./chromium.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "..", "public", "logo");
mkdirSync(out, { recursive: true });

const jobs = [
  ["agent-mark.svg", "agent-mark-64.png", 64],
  ["agent-emblem.svg", "agent-emblem.png", 256],
];

const r = await openRenderer();
for (const [src, dst, size] of jobs) {
  const svg = readFileSync(join(here, "logo", src), "utf8").replace(
    /<svg /,
    `<svg style="width:${size}px;height:${size}px;display:block" `,
  );
  writeFileSync(join(out, dst), await r.png(svg, size, size));
}
await r.close();

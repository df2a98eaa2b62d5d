// The Office view's cost per frame in Debian's Chromium (software WebGL, 1320 x 860): median
// frame time and WebGL draw calls per frame, counted by wrapping WebGL2's draw functions,
// for the empty office and for 20 agents, both with the default decor, in one run.
// Fails when 20 agents cost more than 6 times the empty office in either.
// Usage: node bench/ui/office_frames.mjs [frames, default 60]
import { bootAnswers, fakeBridge, openBrowser, servePage } from "../../ui/e2e/harness.mjs";

const FRAMES = Number(process.argv[2] ?? 60);
const LIMIT = 6;
const COLORS = ["indigo", "teal", "amber", "violet", "emerald", "rose", "slate", "sky"];

const countDraws = () => {
  window.__draws = 0;
  const proto = WebGL2RenderingContext.prototype;
  for (const name of ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced", "drawRangeElements"]) {
    const orig = proto[name];
    proto[name] = function (...args) {
      window.__draws++;
      return orig.apply(this, args);
    };
  }
};

async function measure(browser, url, n) {
  const page = await browser.context.newPage();
  const agents = Array.from({ length: n }, (_, i) => ({ id: `a${i + 1}`, name: `Agent ${i + 1}`, color: COLORS[i % 8] }));
  await page.addInitScript(fakeBridge({ ...bootAnswers, agents_list: agents }));
  await page.addInitScript(countDraws);
  await page.addInitScript(() => localStorage.removeItem("agent.office.decor"));
  await page.goto(url);
  await page.locator(".vt-rail").getByRole("button", { name: "Office" }).click();
  await page.waitForFunction(() => !!window.__officeView);
  // warm up: shaders compiled, textures uploaded
  await page.evaluate(() => new Promise((r) => { let k = 0; const f = () => (++k >= 20 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); }));
  const { times, calls } = await page.evaluate(
    (frames) =>
      new Promise((resolve) => {
        const times = [];
        const calls = [];
        let last = performance.now();
        let draws = window.__draws;
        const f = () => {
          const now = performance.now();
          times.push(now - last);
          calls.push(window.__draws - draws);
          last = now;
          draws = window.__draws;
          if (times.length >= frames) resolve({ times, calls });
          else requestAnimationFrame(f);
        };
        requestAnimationFrame(() => {
          last = performance.now();
          draws = window.__draws;
          requestAnimationFrame(f);
        });
      }),
    FRAMES,
  );
  await page.close();
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  return { agents: n, frameMs: Math.round(median(times) * 10) / 10, calls: median(calls) };
}

const site = await servePage();
const browser = await openBrowser();
let code = 0;
try {
  const empty = await measure(browser, site.url, 0);
  const full = await measure(browser, site.url, 20);
  const ratio = { frame: full.frameMs / empty.frameMs, calls: full.calls / Math.max(1, empty.calls) };
  console.log(JSON.stringify({ empty, full, ratio, limit: LIMIT }));
  if (ratio.frame > LIMIT || ratio.calls > LIMIT) {
    console.error(`20 agents cost more than ${LIMIT} x the empty office`);
    code = 1;
  }
} finally {
  await browser.close();
  await site.close();
}
process.exit(code);

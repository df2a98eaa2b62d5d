// Streaming a long answer in Chromium: a 100 KB Markdown answer arriving as 4,000 deltas,
// against drawing the same final text once, as main-thread busy time (DevTools metrics),
// each on a fresh page of the same browser. Fails when streaming costs more than three
// times the single render, or when any frame parsed more than once.
// Usage: node bench/stream-markdown.bench.mjs [deltas per frame, default 10]
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { CSP, openBrowser } from "../e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PER_FRAME = Number(process.argv[2] ?? 10);
const DELTAS = 4000;
const ROUNDS = 5;
const LIMIT = 3;

function answerText(bytes) {
  const parts = [];
  let size = 0;
  for (let k = 0; size < bytes; k++) {
    const s =
      `## Step ${k}\n\nThis part explains **item ${k}** with \`code_${k}\`, a [link](https://example.com/${k}) ` +
      `and enough plain words to make a paragraph of a usual length for an answer.\n\n` +
      `- first point of ${k}\n- second point of ${k}\n\n` +
      "```js\n" + `function step${k}() {\n  return ${k};\n}\n` + "```\n\n";
    parts.push(s);
    size += s.length;
  }
  return parts.join("").slice(0, bytes);
}

function deltasOf(text, n) {
  const size = Math.ceil(text.length / n);
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

async function serve(root) {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
  const server = createServer((req, res) => {
    let file = normalize(join(root, decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "stream.html");
    const headers = { "Content-Type": types[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { url: `http://127.0.0.1:${server.address().port}/stream.html`, close: () => new Promise((r) => server.close(r)) };
}

async function busyMs(page, fn) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();
  const result = await fn();
  const after = await metrics();
  const delta = (k) => (after[k] - before[k]) * 1000;
  await cdp.detach();
  if (process.env.BENCH_DETAIL)
    console.log(["ScriptDuration", "LayoutDuration", "RecalcStyleDuration"].map((k) => `${k} ${delta(k).toFixed(0)}`).join(" "));
  return { ms: delta("TaskDuration"), result };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "vantrel-bench-"));
let server;
let browser;
try {
  await build({
    root: here,
    logLevel: "error",
    oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
    build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, "stream.html") } },
  });
  server = await serve(out);
  browser = await openBrowser();
  const text = answerText(100 * 1024);
  const deltas = deltasOf(text, DELTAS);
  const streamed = [];
  const once = [];
  let worst = null;
  for (let round = 0; round < ROUNDS; round++) {
    let page = await browser.context.newPage();
    await page.goto(server.url);
    await page.evaluate(() => window.bench.mountLive());
    const s = await busyMs(page, () => page.evaluate(([d, p]) => window.bench.stream(d, p), [deltas, PER_FRAME]));
    streamed.push(s.ms);
    if (!worst || s.result.streamedParses / s.result.frames > worst.streamedParses / worst.frames) worst = s.result;
    await page.close();

    page = await browser.context.newPage();
    await page.goto(server.url);
    const o = await busyMs(page, () => page.evaluate((t) => window.bench.renderOnce(t), text));
    once.push(o.ms);
    await page.close();
  }
  const ratio = median(streamed) / median(once);
  console.log(`== ui_stream_markdown (${text.length} bytes, ${deltas.length} deltas, ${PER_FRAME} per frame)`);
  console.log(`streamed   ${median(streamed).toFixed(1)} ms busy (median of ${ROUNDS})`);
  console.log(`final once ${median(once).toFixed(1)} ms busy (median of ${ROUNDS})`);
  console.log(`ratio      ${ratio.toFixed(2)} (limit ${LIMIT})`);
  console.log(`parses     ${worst.streamedParses} over ${worst.frames} frames while streaming, ${worst.parses} in all`);
  if (ratio > LIMIT) throw new Error(`streaming costs ${ratio.toFixed(2)} times one render`);
  if (worst.streamedParses > worst.frames) throw new Error("more than one parse in a frame");
} finally {
  await browser?.close();
  await server?.close();
  rmSync(out, { recursive: true, force: true });
}

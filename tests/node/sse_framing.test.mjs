// Our event-stream framing (SSE_FRAMER: tests/net/sse_framer_main.cpp) against the npm
// eventsource-parser behind the platform's UTF-8 decoder, over generated streams: CR, LF and
// CR LF line ends in any mix, a leading byte-order mark, every field form, multi-byte text
// and random chunk splits (bytes for ours, decoded text pieces for the other). Every stream
// ends with a blank line, so both sides see only complete events.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { it } from "node:test";
import { EventSourceParserStream } from "eventsource-parser/stream";

// A small seeded generator, so a failure names a stream that can be made again.
function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

const pieces = ["a", "b", "z", " ", "  ", ":", "{", "}", "\"", "é", "€", "😀", "\u2028", "data", "x:y", "\t"];
const ends = ["\n", "\r", "\r\n"];

function streamOf(rand) {
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const text = () => {
    let t = "";
    const n = Math.floor(rand() * 6);
    for (let i = 0; i < n; i++) t += pick(pieces);
    return t;
  };
  let s = rand() < 0.4 ? "\uFEFF" : "";
  if (rand() < 0.05) s += "\uFEFF";
  const lines = Math.floor(rand() * 14);
  for (let i = 0; i < lines; i++) {
    const r = rand();
    let line;
    if (r < 0.3) line = `data: ${text()}`;
    else if (r < 0.4) line = `data:${text()}`;
    else if (r < 0.45) line = "data";
    else if (r < 0.55) line = `event: ${text()}`;
    else if (r < 0.6) line = `id: ${Math.floor(rand() * 9)}`;
    else if (r < 0.63) line = `retry: ${Math.floor(rand() * 999)}`;
    else if (r < 0.7) line = `: ${text()}`;
    else if (r < 0.73) line = `Data: ${text()}`;
    else if (r < 0.76) line = `${text()}: ${text()}`;
    else line = "";
    s += line + pick(ends);
  }
  return s + "\n\n";
}

function cutsOf(rand, n) {
  const cuts = [];
  let at = 0;
  while (at < n) {
    at += 1 + Math.floor(rand() * (rand() < 0.5 ? 3 : 40));
    if (at < n) cuts.push(at);
  }
  return cuts;
}

async function reference(bytes, cuts) {
  const chunks = [];
  let at = 0;
  for (const c of [...cuts, bytes.length]) {
    chunks.push(bytes.subarray(at, c));
    at = c;
  }
  const source = new ReadableStream({
    start(controller) {
      for (const c of chunks) controller.enqueue(c);
      controller.close();
    },
  });
  const events = [];
  const reader = source.pipeThrough(new TextDecoderStream()).pipeThrough(new EventSourceParserStream()).getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    events.push({ event: value.event ?? "", data: value.data });
  }
  return events;
}

function ours(records) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.SSE_FRAMER, [], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("exit", (code) => {
      if (code !== 0) return reject(new Error(`framer exited with ${code}`));
      resolve(out.trim().split("\n").map((l) => JSON.parse(l)));
    });
    for (const r of records) child.stdin.write(JSON.stringify(r) + "\n");
    child.stdin.end();
  });
}

it("gives the events of the reference parser for 3000 generated streams", async () => {
  const records = [];
  const expected = [];
  for (let seed = 1; seed <= 3000; seed++) {
    const rand = rng(seed);
    const bytes = new TextEncoder().encode(streamOf(rand));
    // Ours is cut at random bytes (also inside characters and between CR and LF); the
    // reference at other random points.
    const body = Buffer.from(bytes).toString("base64");
    records.push({ body, cuts: cutsOf(rand, bytes.length) });
    expected.push(await reference(bytes, cutsOf(rand, bytes.length)));
  }
  const got = await ours(records);
  assert.equal(got.length, records.length);
  for (let i = 0; i < got.length; i++) {
    const stream = Buffer.from(records[i].body, "base64").toString("utf8");
    assert.deepEqual(got[i], expected[i], `seed ${i + 1}: ${JSON.stringify(stream)}`);
  }
});


// The official Anthropic SDK's MessageStream over a recorded stream held in memory: the
// body is handed to the client through its fetch option in 16 KiB chunks, exactly as the
// native engine's benchmark feeds its own reader. Prints {"median_ms", "runs_ms", "text_bytes"}.
//   node message_stream_bench.mjs <body file> [runs]
import Anthropic from '@anthropic-ai/sdk';
import {readFileSync} from 'node:fs';

const body = readFileSync(process.argv[2]);
const runs = Number(process.argv[3] ?? 10);
const CHUNK = 16384;

const fetchFromMemory = async () => new Response(
    new ReadableStream({
        start(controller) {
            for (let i = 0; i < body.length; i += CHUNK)
                controller.enqueue(body.subarray(i, i + CHUNK));
            controller.close();
        },
    }),
    {status: 200, headers: {'content-type': 'text/event-stream', 'request-id': 'req_mem'}},
);

const client = new Anthropic({
    apiKey: 'sk-ant-bench',
    baseURL: 'http://127.0.0.1:9',
    maxRetries: 0,
    fetch: fetchFromMemory,
});

async function once() {
    let pieces = 0;
    const started = process.hrtime.bigint();
    const stream = client.messages.stream({
        model: 'claude-stub',
        max_tokens: 1024,
        messages: [{role: 'user', content: 'hi'}],
    });
    stream.on('text', () => {
        pieces += 1;
    });
    const message = await stream.finalMessage();
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    const text = message.content.map((b) => b.text ?? '').join('');
    return {ms, pieces, textBytes: Buffer.byteLength(text)};
}

for (let i = 0; i < 2; i += 1) await once();  // warm-up
const results = [];
for (let i = 0; i < runs; i += 1) results.push(await once());
const sorted = results.map((r) => r.ms).sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
console.log(JSON.stringify({
    median_ms: median,
    runs_ms: results.map((r) => r.ms),
    text_bytes: results[0].textBytes,
    pieces: results[0].pieces,
}));

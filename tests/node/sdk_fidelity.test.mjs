// The official client SDKs, pointed at the stub model server, must assemble from its
// streams exactly the replies the stub meant to send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

const here = path.dirname(fileURLToPath(import.meta.url));
const scenarioPath = path.join(here, 'scenario.json');
const scenario = JSON.parse(readFileSync(scenarioPath, 'utf8'));
const stubBin = process.env.STUB_MODEL_SERVER;
let stub;
let baseURL;

before(async () => {
  assert.ok(stubBin, 'STUB_MODEL_SERVER must name the stub_model_server executable');
  stub = spawn(stubBin, [scenarioPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('stub did not start')), 10000);
    let out = '';
    stub.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    stub.on('exit', (code) => reject(new Error(`stub exited with ${code}`)));
  });
  baseURL = `http://127.0.0.1:${port}`;
});

after(() => {
  stub?.stdin.end();
  stub?.kill();
});

const anthropic = () => new Anthropic({ apiKey: 'sk-ant-test', baseURL, maxRetries: 0 });
const openai = () => new OpenAI({ apiKey: 'sk-test', baseURL: `${baseURL}/v1`, maxRetries: 0 });

test('Anthropic SDK stream accumulator yields the message', async () => {
  const want = scenario.anthropic;
  let text = '';
  const stream = anthropic().messages.stream({
    model: 'claude-stub', max_tokens: 1024, messages: [{ role: 'user', content: 'hi' }],
  });
  stream.on('text', (t) => { text += t; });
  const got = await stream.finalMessage();
  assert.deepEqual(got.content, want.content);
  assert.equal(got.stop_reason, want.stop_reason);
  assert.equal(got.id, want.id);
  assert.equal(got.usage.input_tokens, want.usage.input_tokens);
  assert.equal(got.usage.output_tokens, want.usage.output_tokens);
  assert.equal(text, want.content[1].text);
});

test('Anthropic SDK beta route (?beta=true) and the one-shot reply', async () => {
  const client = anthropic();
  const beta = await client.beta.messages.stream({
    model: 'claude-stub', max_tokens: 1024, messages: [{ role: 'user', content: 'hi' }],
  }).finalMessage();
  assert.deepEqual(beta.content, scenario.anthropic.content);
  const once = await client.messages.create({
    model: 'claude-stub', max_tokens: 1024, messages: [{ role: 'user', content: 'hi' }],
  });
  assert.deepEqual(once.content, scenario.anthropic.content);
});

test('Anthropic SDK reports an in-stream overloaded_error', async () => {
  const stream = anthropic().messages.stream({
    model: 'stub-overloaded', max_tokens: 10, messages: [{ role: 'user', content: 'hi' }],
  });
  await assert.rejects(stream.finalMessage(), (e) => {
    assert.match(String(e?.message ?? e), /overloaded/i);
    return true;
  });
});

test('OpenAI SDK chat stream accumulator yields the completion', async () => {
  const want = scenario.openai.choices[0];
  const stream = openai().chat.completions.stream({
    model: 'stub-model', messages: [{ role: 'user', content: 'hi' }],
    stream_options: { include_usage: true },
  });
  let text = '';
  stream.on('content', (delta) => { text += delta; });
  const got = await stream.finalChatCompletion();
  const msg = got.choices[0].message;
  assert.equal(msg.content, want.message.content);
  assert.equal(text, want.message.content);
  assert.deepEqual(msg.tool_calls.map((c) => ({ id: c.id, type: c.type, function: c.function })),
    want.message.tool_calls);
  assert.equal(got.choices[0].finish_reason, want.finish_reason);
  assert.deepEqual(got.usage, scenario.openai.usage);
});

test('OpenAI SDK one-shot completion and model list', async () => {
  const client = openai();
  const once = await client.chat.completions.create({
    model: 'stub-model', messages: [{ role: 'user', content: 'hi' }],
  });
  assert.deepEqual(once.choices[0].message, scenario.openai.choices[0].message);
  const ids = [];
  for await (const m of client.models.list()) ids.push(m.id);
  assert.deepEqual(ids, scenario.models);
});

test('OpenAI SDK reads the images and speech answers of the media stand-ins', async () => {
  const img = await openai().images.generate({
    model: 'gpt-image-2', prompt: 'a fox', n: 1, size: '1536x1024',
  });
  assert.equal(Buffer.from(img.data[0].b64_json, 'base64').toString('latin1'), '\x89PNG-stub');
  const speech = await openai().audio.speech.create({
    model: 'gpt-4o-mini-tts', voice: 'alloy', input: 'Hi', response_format: 'mp3',
  });
  assert.equal(Buffer.from(await speech.arrayBuffer()).toString('latin1'), 'ID3-stub');
  await assert.rejects(openai().images.generate({ model: 'gpt-image-2', prompt: 'fail' }),
    (e) => e.status === 400 && e.message.includes('Bad prompt'));
});

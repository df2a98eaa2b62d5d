// The benchmark page: one answer drawn as the chat draws it, either streamed delta by delta
// through the live transcript rule or rendered once from its final text.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { LocaleProvider } from "../src/i18n";
import { Markdown, StreamingMarkdown } from "../src/screens/chat/Markdown";
import { parseStats } from "../src/screens/chat/markdown";
import { applyLiveEvent, type TranscriptItem } from "../src/state/transcript";
import "../src/styles/base.css";
import "../src/screens/chat/chat.css";

type Item = Extract<TranscriptItem, { kind: "assistant" }>;
let push: (items: TranscriptItem[]) => void = () => {};

function Live() {
  const [items, setItems] = useState<TranscriptItem[]>([]);
  useEffect(() => {
    push = setItems;
  }, []);
  return (
    <div class="ch-column">
      {items.map((it) =>
        it.kind === "assistant" ? (
          <div key={it.id} class="ch-assistant" data-done={it.streaming ? undefined : "true"}>
            <StreamingMarkdown text={it.text} streaming={!!(it as Item).streaming} />
          </div>
        ) : null,
      )}
    </div>
  );
}

function Once({ text }: { text: string }) {
  return (
    <div class="ch-column">
      <div class="ch-assistant" data-done="true">
        <Markdown text={text} />
      </div>
    </div>
  );
}

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

const bench = {
  async mountLive() {
    render(
      <LocaleProvider>
        <Live />
      </LocaleProvider>,
      document.getElementById("root")!,
    );
    while (!document.querySelector(".ch-column")) await frame();
  },
  // Deltas arrive `perFrame` at a time, as a fast stream does; then the final text event.
  async stream(deltas: string[], perFrame: number) {
    let list: TranscriptItem[] = [];
    let n = 0;
    let frames = 0;
    const parses = parseStats.parses;
    for (let i = 0; i < deltas.length; i += perFrame) {
      for (const delta of deltas.slice(i, i + perFrame)) list = applyLiveEvent(list, { type: "textDelta", delta }, ++n, 0);
      push(list);
      await frame();
      frames++;
    }
    const streamed = parseStats.parses - parses;
    list = applyLiveEvent(list, { type: "text", text: deltas.join("") }, ++n, 0);
    push(list);
    while (!document.querySelector("[data-done]")) await frame();
    return { frames, streamedParses: streamed, parses: parseStats.parses - parses };
  },
  async renderOnce(text: string) {
    render(
      <LocaleProvider>
        <Once text={text} />
      </LocaleProvider>,
      document.getElementById("root")!,
    );
    while (!document.querySelector("[data-done]")) await frame();
    await frame();
  },
};

(window as unknown as { bench: typeof bench }).bench = bench;

import { h, render } from "preact";
import { describe, expect, it } from "vitest";
import { LocaleProvider } from "../src/i18n";
import { Markdown, StreamingMarkdown } from "../src/screens/chat/Markdown";
import { BlockCache, filterUrl, finishedBlocks, linkTarget, parseMarkdown } from "../src/screens/chat/markdown";

// Rendered inside the translator, once the language is in place.
async function show(text: string): Promise<HTMLElement> {
  const host = document.createElement("div");
  render(h(LocaleProvider, null, h(Markdown, { text })), host);
  await expect.poll(() => host.childElementCount).toBeGreaterThan(0);
  return host;
}

describe("Markdown rendering", () => {
  it.each([
    ["a remote image is a link, never loaded", "![t](https://example.com/p.png)", (el: HTMLElement) => {
      expect(el.querySelector("img")).toBeNull();
      const a = el.querySelector("a")!;
      expect([a.textContent, a.getAttribute("href")]).toEqual(["t", "https://example.com/p.png"]);
    }],
    ["an image of another scheme shows its alt text", "![alt](data:image/png;base64,AAAA)", (el: HTMLElement) => {
      expect(el.querySelector("img, a")).toBeNull();
      expect(el.textContent).toBe("alt");
    }],
    ["raw HTML shows literally", "<b>x</b> and\n\n<script>alert(1)</script>", (el: HTMLElement) => {
      expect(el.querySelector("b, script")).toBeNull();
      expect(el.textContent).toContain("<b>x</b>");
      expect(el.textContent).toContain("<script>alert(1)</script>");
    }],
    ["a javascript: link is plain text", "[x](javascript:alert(1))", (el: HTMLElement) => {
      expect(el.querySelector("a")).toBeNull();
      expect(el.textContent).toBe("x");
    }],
    ["an upper-case https link is a link", "[y](HTTPS://a.b)", (el: HTMLElement) => {
      expect(el.querySelector("a")!.getAttribute("href")).toBe("HTTPS://a.b");
    }],
    ["relative and fragment targets are text", "[r](docs/x.md) [f](#top)", (el: HTMLElement) => {
      expect(el.querySelector("a")).toBeNull();
    }],
    ["single tildes stay, double tildes strike", "~one~ ~~two~~", (el: HTMLElement) => {
      expect(el.textContent).toBe("~one~ two");
      expect([...el.querySelectorAll("del")].map((d) => d.textContent)).toEqual(["two"]);
    }],
    ["a fence without language is text", "```\nplain\n```", (el: HTMLElement) => {
      expect(el.querySelector(".md-code-lang")!.textContent).toBe("text");
      expect(el.querySelector(".md-code-body")!.textContent).toBe("plain");
    }],
    ["task items are read-only checkboxes", "- [x] done\n- [ ] todo", (el: HTMLElement) => {
      const boxes = [...el.querySelectorAll("input")];
      expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[true, true], [false, true]]);
      expect(el.querySelector("ul")!.className).toBe("md-tasks");
    }],
    ["tables keep the column alignment", "| a | b |\n|:-|-:|\n| 1 | 2 |", (el: HTMLElement) => {
      expect([...el.querySelectorAll("td")].map((c) => c.style.textAlign)).toEqual(["left", "right"]);
    }],
    ["a numbered list keeps its start", "3. c\n4. d", (el: HTMLElement) => {
      expect(el.querySelector("ol")!.getAttribute("start")).toBe("3");
    }],
  ])("%s", async (_name, text, check) => check(await show(text)));

  it("a diff fence colours added and removed lines, not the file headers", async () => {
    const el = await show("```diff\n--- a/x\n+++ b/x\n+a\n-b\n same\n```");
    const lines = [...el.querySelectorAll(".md-diff")].map((l) => [l.textContent, l.className.split(" ")[1]]);
    expect(lines).toEqual([
      ["--- a/x", "md-diff-plain"],
      ["+++ b/x", "md-diff-plain"],
      ["+a", "md-diff-add"],
      ["-b", "md-diff-del"],
      [" same", "md-diff-plain"],
    ]);
  });
});

describe("URL rules", () => {
  it.each([
    ["https://a.b", "https://a.b", "https://a.b"],
    ["MAILTO:x@y.z", "MAILTO:x@y.z", "MAILTO:x@y.z"],
    ["irc://net/chan", "irc://net/chan", null],
    ["javascript:alert(1)", "", null],
    ["vbscript:x", "", null],
    ["docs/a:b", "docs/a:b", null],
    ["#fn-1", "#fn-1", null],
  ])("%s", (url, filtered, target) => {
    expect(filterUrl(url)).toBe(filtered);
    expect(linkTarget(url)).toBe(target);
  });
});

describe("streaming blocks", () => {
  const answer = [
    "# Plan",
    "First paragraph with **bold** text.",
    "```js\nconsole.log(1);\n\nconsole.log(2);\n```",
    "- one\n- two",
    "Last words.",
  ].join("\n\n");

  it("parses only the tail while growing and ends equal to one whole parse", () => {
    const cache = new BlockCache();
    let parsed = 0;
    const before = parseMarkdownChars();
    for (let i = 1; i <= answer.length; i += 3) cache.update(answer.slice(0, i));
    parsed = parseMarkdownChars() - before;
    // Re-parsing from the start on every step would cost the sum of all prefixes.
    const quadratic = Array.from({ length: Math.ceil(answer.length / 3) }, (_, k) => 3 * k + 1).reduce((a, b) => a + b, 0);
    expect(parsed).toBeLessThan(quadratic / 3);

    const streamed = cache.update(answer).map((b) => b.node.type);
    const whole = parseMarkdown(answer).children.map((n) => n.type);
    expect(streamed).toEqual(whole);
    expect(cache.final(answer).map((b) => b.node.type)).toEqual(whole);
  });

  it("keeps the node objects of the stable blocks from one update to the next", () => {
    const cache = new BlockCache();
    const a = cache.update("# Title\n\nSome text");
    const b = cache.update("# Title\n\nSome text that grows");
    expect(b[0]!.node).toBe(a[0]!.node);
    expect(b[1]!.key).toBe(a[1]!.key);
  });

  it("the whole parse at the end keeps unchanged blocks, unless definitions are about", () => {
    const cache = new BlockCache();
    const text = "# A\n\npara [x]\n\n- one\n- two\n\n- three";
    cache.update(text.slice(0, 20));
    const streamed = cache.update(text);
    const final = cache.final(text);
    expect(final[0]!.node).toBe(streamed[0]!.node);
    // the list that runs on past a blank line is one loose list only in the whole parse
    expect(final.map((b) => b.node.type)).toEqual(parseMarkdown(text).children.map((n) => n.type));

    const withDef = new BlockCache();
    withDef.update("see [x]\n\nmore");
    const resolved = withDef.final("see [x]\n\nmore\n\n[x]: https://a.b");
    expect(resolved[0]!.node.type).toBe("paragraph");
    const para = resolved[0]!.node as { children: { type: string }[] };
    expect(para.children.map((c) => c.type)).toContain("linkReference");
  });

  it("the render that ends a stream draws the whole parse, with no frame of the partial one", async () => {
    const host = document.createElement("div");
    const draw = (text: string, streaming: boolean) =>
      render(h(LocaleProvider, null, h(StreamingMarkdown, { text, streaming })), host);
    draw("Some **bo", true);
    await expect.poll(() => host.childElementCount).toBeGreaterThan(0);
    expect(host.querySelector("strong")).toBeNull();
    // No effect or animation frame may run between this render and the look at the page.
    draw("Some **bold** text", false);
    expect(host.querySelector("strong")?.textContent).toBe("bold");
    expect(host.textContent).toBe("Some bold text");
  });

  it("the stored message that replaces a finished stream is not parsed again", () => {
    const cache = new BlockCache();
    const text = "# Done\n\nAll of it, in words no other test uses.";
    cache.update(text.slice(0, 10));
    const final = cache.final(text);
    const parses = parseStats.parses;
    expect(finishedBlocks(text)).toBe(final);
    expect(parseStats.parses).toBe(parses);
  });

  it("a code fence opened in the tail swallows what follows until it closes", () => {
    const cache = new BlockCache();
    cache.update("Intro\n\n```js\nlet a = 1;\n\n# not a heading");
    const blocks = cache.update("Intro\n\n```js\nlet a = 1;\n\n# not a heading\n```\n\nAfter");
    expect(blocks.map((b) => b.node.type)).toEqual(["paragraph", "code", "paragraph"]);
  });
});

import { parseStats } from "../src/screens/chat/markdown";
function parseMarkdownChars() {
  return parseStats.chars;
}

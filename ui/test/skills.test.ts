import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGallery, SEARCH_DELAY_MS } from "../src/screens/skills/gallery";
import {
  compactCount,
  editorName,
  entryDescription,
  gallerySkillName,
  skillDocument,
  sourceLine,
  splitSkillDocument,
} from "../src/screens/skills/rules";
import { installFakeBridge } from "./fake-bridge";

describe("skill names", () => {
  it.each([
    ["My Skill!", "my-skill-", "my-skill"],
    ["  --PDF  Tools--  ", "----pdf--tools----", "pdf-tools"],
    ["Ünïcode 🙂 notes", "-n-code---notes", "n-code-notes"],
    ["!!!", "---", ""],
    ["a".repeat(63) + " b", "a".repeat(63) + "-", "a".repeat(63)],
  ])("%j -> editor %j, gallery %j", (text, editor, gallery) => {
    expect(editorName(text)).toBe(editor);
    expect(gallerySkillName(text)).toBe(gallery);
  });
});

describe("skill documents", () => {
  it.each([
    ["---\nname: a\ndescription: d\n---\n\n  Steps\n", ["name: a", "description: d"], "Steps\n"],
    ["---\r\nname: a\r\n---\r\nBody", ["name: a"], "Body"],
    ["---\n---\nBody", [], "Body"],
    ["No front matter\n---\n", null, "No front matter\n---\n"],
    ["---\nname: never closed\n", null, "---\nname: never closed\n"],
  ])("split %j", (text, head, body) => {
    expect(splitSkillDocument(text)).toEqual({ head, body });
  });

  const opened = "---\nname: pdf\ndescription: >\n  Fill PDF\n  forms\nlicense: MIT\nallowed-tools: Read, Write\n---\n\nOld steps";
  const { head, body } = splitSkillDocument(opened);
  const initial = { name: "pdf", description: "Fill PDF forms", body };

  it("keeps the other front-matter fields and replaces only what changed", () => {
    expect(skillDocument(head, initial, { ...initial, description: "Fill: PDF forms", body: "New steps" })).toBe(
      '---\nname: pdf\ndescription: "Fill: PDF forms"\nlicense: MIT\nallowed-tools: Read, Write\n---\n\nNew steps',
    );
    expect(skillDocument(head, initial, { ...initial, name: "pdf-fill" })).toBe(
      "---\nname: pdf-fill\ndescription: >\n  Fill PDF\n  forms\nlicense: MIT\nallowed-tools: Read, Write\n---\n\nOld steps",
    );
  });

  it("adds a missing name or description, and leaves a document without front matter to the back end", () => {
    const rec = { name: "x", description: "Does x", body: "B" };
    expect(skillDocument(["license: MIT"], rec, rec)).toBe("---\nname: x\ndescription: Does x\nlicense: MIT\n---\n\nB");
    expect(skillDocument(null, rec, { ...rec, body: "  B2" })).toBe("  B2");
  });
});

describe("gallery texts", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1234, "1.2k"],
    [10400, "10k"],
    [12345, "12k"],
  ])("count %d reads %s", (n, text) => expect(compactCount(n)).toBe(text));

  it.each([
    [{ owner: "acme", repo: "pdf" }, { name: "Acme" }, "acme/pdf"],
    [{ owner: "acme" }, null, "acme"],
    [{ repo: "pdf" }, { handle: "dana" }, "dana"],
    [null, { name: "Dana", handle: "dana" }, "Dana"],
    [null, null, null],
  ])("source %j %j", (source, author, line) => expect(sourceLine(source, author)).toBe(line));

  it.each([
    ["Fill the fields of\n  a  form ", "Fill the fields of a form"],
    [" \n\t ", "pdf-merge"],
    [null, "pdf-merge"],
    ["d".repeat(1030), "d".repeat(1024)],
  ])("entry description %#", (desc, want) => expect(entryDescription(desc, "pdf-merge")).toBe(want));
});

describe("gallery loading", () => {
  type Pending = { args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  let pending: Pending[];
  let bridge: ReturnType<typeof installFakeBridge>;

  beforeEach(() => {
    vi.useFakeTimers();
    pending = [];
    bridge = installFakeBridge({
      gallery_skills: (args: Record<string, unknown>) =>
        new Promise((resolve, reject) => pending.push({ args, resolve, reject })),
    });
  });
  afterEach(() => vi.useRealTimers());

  const page = (...slugs: string[]) => ({ items: slugs.map((s) => ({ id: s, slug: s, name: s })), nextCursor: null });
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const slugs = (g: ReturnType<typeof createGallery>) => g.store.get().items.map((i) => i.slug);

  it("sends one search after the typing pauses, and at once when the text is cleared", async () => {
    const g = createGallery();
    g.open();
    expect(pending.map((p) => p.args)).toEqual([{ q: null, category: null, sort: "popular", cursor: null }]);
    for (const q of ["p", "pd", "pdf"]) {
      g.setQuery(q);
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 100);
    }
    expect(pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(99);
    expect(pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending.map((p) => p.args.q)).toEqual([null, "pdf"]);

    g.setCategory("research");
    g.setSort("latest");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(pending[2]!.args).toEqual({ q: "pdf", category: "research", sort: "latest", cursor: null });

    g.setQuery("pd");
    g.setQuery("");
    expect(pending.map((p) => p.args.q)).toEqual([null, "pdf", "pdf", null]);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS * 2);
    expect(pending).toHaveLength(4);
    expect(bridge.cmds().filter((c) => c === "gallery_skills")).toHaveLength(4);
  });

  it("an older answer never replaces a newer one, nor its error", async () => {
    const g = createGallery();
    g.open();
    g.setQuery("pdf");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    g.setQuery("");
    expect(pending).toHaveLength(3);
    pending[2]!.resolve(page("newest"));
    await settle();
    pending[1]!.resolve(page("pdf-tools"));
    pending[0]!.reject({ message: "down", code: null, status: 500 });
    await settle();
    expect(slugs(g)).toEqual(["newest"]);
    expect(g.store.get()).toMatchObject({ loading: false, error: null });
  });

  it("pages append, a failure shows its message and Retry asks for the same page", async () => {
    const g = createGallery();
    g.open();
    pending[0]!.resolve({ items: page("a").items, nextCursor: "o1" });
    await settle();
    g.more();
    expect(pending[1]!.args.cursor).toBe("o1");
    pending[1]!.reject({ message: "down", code: null, status: 500 });
    await settle();
    expect(g.store.get()).toMatchObject({ error: "down", loading: false, nextCursor: "o1" });
    g.retry();
    expect(pending[2]!.args.cursor).toBe("o1");
    expect(g.store.get().error).toBeNull();
    pending[2]!.resolve(page("b"));
    await settle();
    expect(slugs(g)).toEqual(["a", "b"]);
    expect(g.store.get().nextCursor).toBeNull();

    g.close();
    g.open();
    g.close();
    pending[3]!.resolve(page("late"));
    await settle();
    expect(slugs(g)).toEqual(["a", "b"]);
  });
});

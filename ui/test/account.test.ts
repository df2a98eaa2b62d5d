import { describe, expect, it } from "vitest";
import { parseSpec, randomSpec, specText } from "../src/avatar-editor/catalogue";
import { editorTexts } from "../src/avatar-editor/texts";
import { formatCredits } from "../src/i18n/format";

describe("avatar specs", () => {
  it("reads only shape.colour.expression from the catalogue", () => {
    expect(parseSpec("cat.c01.happy")).toEqual({ shape: "cat", color: "c01", expression: "happy" });
    for (const bad of ["cat.c01", "cat.c01.happy.x", "cat..happy", "dog.c01.happy", "cat.c24.happy", "cat.c01.sad", null]) {
      expect(parseSpec(bad)).toBeNull();
    }
  });
  it("a random spec is always one of the catalogue", () => {
    for (const r of [0, 0.5, 0.999999]) expect(parseSpec(specText(randomSpec(() => r)))).not.toBeNull();
  });
});

describe("editor texts and credits", () => {
  it("picks the language by the locale's first part, ja as jp, English otherwise", () => {
    expect(editorTexts("ja-JP").title).toBe(editorTexts("jp").title);
    expect(editorTexts("pt_BR").save).toBe("Salvar avatar");
    expect(editorTexts("de").retry).toBe("Try again");
  });
  it("credits are thousandths with two decimals at most", () => {
    expect(formatCredits(12345, "en-US")).toBe("12.35");
    expect(formatCredits(12345, "fr-FR")).toBe("12,35");
  });
});

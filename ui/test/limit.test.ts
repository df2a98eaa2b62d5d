import { describe, expect, it } from "vitest";
import { limiter } from "../src/lib/limit";

// A task that runs until the test ends it.
function held() {
  const tasks: Array<{ name: string; end: (ok: boolean) => void }> = [];
  const task = (name: string) => () =>
    new Promise<string>((resolve, reject) => {
      tasks.push({ name, end: (ok) => (ok ? resolve(name) : reject(new Error(name))) });
    });
  const started = () => tasks.map((t) => t.name);
  const end = async (name: string, ok = true) => {
    tasks.find((t) => t.name === name)!.end(ok);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { task, started, end };
}

describe("limiter", () => {
  it("runs at most max at once, in the order asked, a failure freeing its place too", async () => {
    const run = limiter(2);
    const { task, started, end } = held();
    const jobs = ["a", "b", "c", "d", "e"].map((n) => run(task(n)));
    expect(started()).toEqual(["a", "b"]);
    await end("b");
    expect(started()).toEqual(["a", "b", "c"]);
    const failed = expect(jobs[0]!.result).rejects.toThrow("a");
    await end("a", false);
    expect(started()).toEqual(["a", "b", "c", "d"]);
    await failed;
    await expect(jobs[1]!.result).resolves.toBe("b");
    await end("c");
    await end("d");
    expect(started()).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("never starts a task given up before its turn; one given up while running frees its place on ending", async () => {
    const run = limiter(1);
    const { task, started, end } = held();
    const first = run(task("first"));
    const gone = run(task("gone"));
    run(task("last"));
    gone.cancel();
    first.cancel(); // already running: it goes on
    expect(started()).toEqual(["first"]);
    await end("first");
    expect(started()).toEqual(["first", "last"]);
  });
});

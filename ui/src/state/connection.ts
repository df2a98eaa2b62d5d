// Whether the program that served this browser tab still answers. In the window the page
// and the program end together; in a tab the program can stop (or be started again, with a
// new address and key) while the tab stays open. The tab then says so at once and drops
// what it showed as running: none of it runs any more. What was typed stays.
import { t } from "../i18n";
import { createStore } from "../lib/store";
import { inTab, setTransportFailureHandler } from "../shell";

// up: the program answers; down: nothing answers at this address; replaced: another start
// of the program answers here and refuses this tab's key.
export type Link = "up" | "down" | "replaced";

// `stalled`: the tab's requests get no answer at all while nothing says the program is
// gone: the browser holds them (it keeps a few connections per address, all taken) or the
// program turns them away as full. The program still runs, so nothing of it is dropped.
export const connectionStore = createStore<{ link: Link; stalled: boolean }>({ link: "up", stalled: false });

export const PROBE_MS = 2_000;
const PROBE_TIMEOUT_MS = 4_000;
// Probes in a row without an answer before the tab says so: one slow answer is no cause.
export const STALLED_AFTER = 2;
// A small file of the page: served only to the browser holding this start's session.
const PROBE_PATH = "/logo/agent-mark-64.png";

// What a probe's answer says; null when it says nothing either way (a slow or odd answer).
export function linkOf(answer: number | "unreachable" | "timeout"): Link | null {
  if (answer === "unreachable") return "down";
  if (answer === "timeout") return null;
  if (answer === 403) return "replaced";
  if (answer >= 200 && answer < 300) return "up";
  return null;
}

// Whether a probe's answer came from the program at all: none in time, or the program's
// "server is full", leaves the tab without one.
export function answered(answer: number | "unreachable" | "timeout"): boolean {
  return answer !== "timeout" && answer !== 503;
}

async function ask(): Promise<number | "unreachable" | "timeout"> {
  try {
    const res = await fetch(PROBE_PATH, {
      method: "HEAD",
      cache: "no-store",
      credentials: "same-origin",
      signal: AbortSignal.timeout(PROBE_TIMEOUT_MS),
    });
    return res.status;
  } catch (e) {
    const name = (e as { name?: unknown } | null)?.name;
    return name === "TimeoutError" || name === "AbortError" ? "timeout" : "unreachable";
  }
}

let unanswered = 0;

async function probe(): Promise<Link | null> {
  const answer = await ask();
  unanswered = answered(answer) ? 0 : unanswered + 1;
  const stalled = unanswered >= STALLED_AFTER;
  if (stalled !== connectionStore.get().stalled) connectionStore.set({ stalled });
  return linkOf(answer);
}

type Effects = { lost(): void; back(): void };
let effects: Effects = { lost() {}, back() {} };
let started = false;
let timer: ReturnType<typeof setTimeout> | null = null;

function apply(next: Link | null) {
  if (!next) return;
  const prev = connectionStore.get().link;
  if (next === prev) return;
  connectionStore.set({ link: next });
  if (next === "up") effects.back();
  else if (prev === "up") effects.lost();
}

// Probes now; the link it found.
export async function checkLink(): Promise<Link> {
  apply(await probe());
  return connectionStore.get().link;
}

// The error a call that could not reach the program shows instead of the browser's own
// ("Failed to fetch", a refused channel).
export function linkError(link: Link): { message: string; code: null; status: null; details: null } {
  const message = link === "replaced" ? t("connection.replaced") : t("connection.down");
  return { message, code: null, status: null, details: null };
}

// Starts watching, in a tab only: a probe every two seconds, and one at once whenever a
// call fails to reach the program. `lost` runs when the program is found gone, `back` when
// it answers again.
export function watchConnection(on: Effects): void {
  if (started || !inTab()) return;
  started = true;
  effects = on;
  setTransportFailureHandler(async (e) => {
    const link = await checkLink();
    return link === "up" ? e : linkError(link);
  });
  const loop = async () => {
    await checkLink();
    // Another start holds the address for good: nothing more to learn.
    if (connectionStore.get().link !== "replaced") timer = setTimeout(() => void loop(), PROBE_MS);
  };
  timer = setTimeout(() => void loop(), PROBE_MS);
}

export function stopWatchingForTests(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  started = false;
  unanswered = 0;
  effects = { lost() {}, back() {} };
  setTransportFailureHandler(null);
  connectionStore.set({ link: "up", stalled: false });
}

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

export const connectionStore = createStore<{ link: Link }>({ link: "up" });

export const PROBE_MS = 2_000;
const PROBE_TIMEOUT_MS = 4_000;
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

async function probe(): Promise<Link | null> {
  try {
    const res = await fetch(PROBE_PATH, {
      method: "HEAD",
      cache: "no-store",
      credentials: "same-origin",
      signal: AbortSignal.timeout(PROBE_TIMEOUT_MS),
    });
    return linkOf(res.status);
  } catch (e) {
    const name = (e as { name?: unknown } | null)?.name;
    return linkOf(name === "TimeoutError" || name === "AbortError" ? "timeout" : "unreachable");
  }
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
  effects = { lost() {}, back() {} };
  setTransportFailureHandler(null);
  connectionStore.set({ link: "up" });
}

// One animation-frame loop for every live avatar. Each avatar draws when it is due and
// answers when it wants to draw next (a time in ms, or null to wait for a change); an
// avatar out of sight is skipped until it comes back. The loop stops when nothing is due.

export interface LoopClient {
  draw(now: number): number | null;
}

interface Entry {
  client: LoopClient;
  next: number;
  visible: boolean;
  el: Element | null;
}

const entries = new Map<LoopClient, Entry>();
let frame = 0;
let observer: IntersectionObserver | null = null;
let reducedQuery: MediaQueryList | null = null;
let queriedWith: unknown = null;

function observe(): IntersectionObserver | null {
  if (observer || typeof IntersectionObserver === "undefined") return observer;
  observer = new IntersectionObserver(
    (records) => {
      for (const r of records) {
        for (const e of entries.values()) {
          if (e.el !== r.target) continue;
          e.visible = r.isIntersecting;
          if (e.visible) schedule();
        }
      }
    },
    { rootMargin: "100px" },
  );
  return observer;
}

export function prefersReducedMotion(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  if (!reducedQuery || queriedWith !== window.matchMedia) {
    queriedWith = window.matchMedia;
    reducedQuery = window.matchMedia("(prefers-reduced-motion: reduce)");
    reducedQuery.addEventListener?.("change", () => {
      for (const e of entries.values()) e.next = 0;
      schedule();
    });
  }
  return reducedQuery.matches;
}

function tick(now: number) {
  frame = 0;
  let pending = false;
  for (const e of entries.values()) {
    if (!e.visible) continue;
    if (now >= e.next) e.next = e.client.draw(now) ?? Infinity;
    if (e.next !== Infinity) pending = true;
  }
  if (pending) frame = requestAnimationFrame(tick);
}

function schedule() {
  if (frame || typeof requestAnimationFrame === "undefined") return;
  if ([...entries.values()].some((e) => e.visible && e.next !== Infinity)) frame = requestAnimationFrame(tick);
}

export const avatarLoop = {
  add(client: LoopClient, el: Element | null) {
    const entry: Entry = { client, next: 0, visible: true, el };
    entries.set(client, entry);
    if (el) observe()?.observe(el);
    schedule();
  },
  // Asks for a draw at the next frame (inputs changed).
  wake(client: LoopClient) {
    const e = entries.get(client);
    if (!e) return;
    e.next = 0;
    schedule();
  },
  remove(client: LoopClient) {
    const e = entries.get(client);
    if (!e) return;
    entries.delete(client);
    if (e.el) observer?.unobserve(e.el);
    if (entries.size === 0 && frame) {
      cancelAnimationFrame(frame);
      frame = 0;
    }
  },
  size: () => entries.size,
};

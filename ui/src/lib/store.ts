import { useEffect, useState } from "preact/hooks";

// A small store: one object of plain fields, replaced field by field in one step, so a
// subscriber never sees half an update.
export interface Store<S extends object> {
  get(): S;
  set(patch: Partial<S> | ((s: S) => Partial<S>)): void;
  subscribe(fn: (s: S) => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const subs = new Set<(s: S) => void>();
  return {
    get: () => state,
    set(patch) {
      const p = typeof patch === "function" ? patch(state) : patch;
      state = { ...state, ...p };
      for (const fn of [...subs]) fn(state);
    },
    subscribe(fn) {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
}

// Re-renders the component when the selected value changes (compared with Object.is).
export function useStore<S extends object, T>(store: Store<S>, select: (s: S) => T): T {
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    let last = select(store.get());
    setValue(() => last);
    return store.subscribe((s) => {
      const next = select(s);
      if (!Object.is(next, last)) {
        last = next;
        setValue(() => next);
      }
    });
    // The selector is taken as written at mount; callers pass stable field readers.
  }, [store]);
  return value;
}

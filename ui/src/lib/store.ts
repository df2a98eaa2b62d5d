import { useEffect, useReducer, useRef } from "preact/hooks";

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

// Re-renders the component when the selected value changes (compared with Object.is). The
// value is read through the selector of the latest render, so one that names a prop (the
// conversation shown, a platform) follows that prop when it changes.
export function useStore<S extends object, T>(store: Store<S>, select: (s: S) => T): T {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const selector = useRef(select);
  selector.current = select;
  const value = select(store.get());
  const shown = useRef(value);
  shown.current = value;
  useEffect(() => {
    const changed = (s: S) => !Object.is(selector.current(s), shown.current);
    // A change between this render and the subscription is not missed.
    if (changed(store.get())) redraw(0);
    return store.subscribe((s) => {
      if (changed(s)) redraw(0);
    });
  }, [store]);
  return value;
}

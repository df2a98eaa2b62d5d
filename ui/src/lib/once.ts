import { useRef, useState } from "preact/hooks";

// The click handler of a button that starts work. A click while the last one has not been
// answered does nothing, and neither does the second click of a double click (which may
// come after a quick answer): one press, one piece of work. `busy` is true until the
// answer, for the button's disabled state.
export function useOnce(action: () => Promise<unknown>): [busy: boolean, press: (e?: Event) => void] {
  const [busy, setBusy] = useState(false);
  const pending = useRef(false);
  const latest = useRef(action);
  latest.current = action;
  const press = (e?: Event) => {
    if (pending.current || (e instanceof MouseEvent && e.detail > 1)) return;
    pending.current = true;
    setBusy(true);
    void latest.current().finally(() => {
      pending.current = false;
      setBusy(false);
    });
  };
  return [busy, press];
}

// The click handler of a button that takes the place of the one just pressed (Cancel where
// Connect was): the second click of the double click that pressed the first one lands here
// and must not undo it.
export function afterPress(action: () => void): (e: MouseEvent) => void {
  return (e) => {
    if (e.detail > 1) return;
    action();
  };
}

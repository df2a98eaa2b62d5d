// Forms that hold changes not saved yet. In a browser tab the browser's own Back, a typed
// address or closing the tab would leave the page and lose them: while any form holds some,
// the browser asks first, as it does for any web page that says so. (The window has no such
// way out of the page.)
import { useLayoutEffect } from "preact/hooks";
import { inTab } from "../shell";
import { appStore } from "./app";

const holders = new Set<string>();

// Marks or clears the form `key`; a mark outlives the form's screen (a kept draft).
export function setUnsaved(key: string, unsaved: boolean): void {
  if (unsaved) holders.add(key);
  else holders.delete(key);
}

// For a form whose values go with its screen: marked while it shows changes, from the
// commit that shows them (a Back right after a keystroke already finds the mark).
export function useUnsaved(key: string, unsaved: boolean): void {
  useLayoutEffect(() => {
    setUnsaved(key, unsaved);
    return () => setUnsaved(key, false);
  }, [key, unsaved]);
}

// Whether leaving the page now loses something: a marked form, or a message typed (or files
// attached) in any conversation's composer and not sent.
export function hasUnsaved(): boolean {
  if (holders.size > 0) return true;
  return Object.values(appStore.get().drafts).some((d) => d.text.trim() !== "" || d.attachments.length > 0);
}

let guarding = false;

// In a tab, from the first mount of the frame on.
export function guardLeaving(): void {
  if (guarding || !inTab()) return;
  guarding = true;
  window.addEventListener("beforeunload", (e) => {
    if (!hasUnsaved()) return;
    e.preventDefault();
    // Older engines ask only when a value is set.
    e.returnValue = "";
  });
}

export function resetUnsavedForTests(): void {
  holders.clear();
}

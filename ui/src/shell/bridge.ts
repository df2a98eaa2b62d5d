// The page interface: the one door between the page and the window shell.
//
// The shell's start-up script defines `window.__vantrel` before the page's own scripts run
// (injected by the desktop window, or loaded from /__shell/init.js by the headless server):
//
//   window.__vantrel = {
//     os: string,                                     // "linux", ...
//     windowed: boolean,                              // false in a browser tab (headless)
//     invoke(cmd, args) -> Promise<value>,            // rejects with the error value as sent
//     listen(event, handler) -> Promise<() => void>,  // handler(payload) per event, in order
//   }
//
// Everything here degrades quietly when the script is absent (a plain browser, unit tests):
// `invoke` rejects with a plain text, `listen` hands back a no-op.

export type Unlisten = () => void;

export interface PageInterface {
  os: string;
  windowed?: boolean;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __vantrel?: PageInterface;
  }
}

export const NO_SHELL = "The application shell is not available";

export function bridge(): PageInterface | null {
  if (typeof window === "undefined") return null;
  const b = window.__vantrel;
  return b && typeof b.invoke === "function" ? b : null;
}

export function inShell(): boolean {
  return bridge() !== null;
}

// Whether the page is shown in the application's own window (not in a browser tab, where
// minimise, maximise and close have nothing to act on). A shell that does not say is one.
export function inWindow(): boolean {
  return bridge()?.windowed !== false;
}

export function shellOs(): string {
  return bridge()?.os ?? "";
}

// How the page in a browser tab learns that a call could not reach the back end at all (it
// stopped, or a new start holds the address): the handler answers the error to show.
type TransportFailure = (error: unknown) => Promise<unknown>;
let onTransportFailure: TransportFailure | null = null;

export function setTransportFailureHandler(handler: TransportFailure | null): void {
  onTransportFailure = handler;
}

// A call that never reached a command: the fetch failed, or the server refused the channel.
export function isTransportFailure(e: unknown): boolean {
  return e instanceof TypeError || (typeof e === "string" && e.startsWith("Command channel refused the call ("));
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw NO_SHELL;
  try {
    return (await b.invoke(cmd, args)) as T;
  } catch (e) {
    if (onTransportFailure && isTransportFailure(e)) throw await onTransportFailure(e);
    throw e;
  }
}

export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const b = bridge();
  if (!b || typeof b.listen !== "function") return () => {};
  const un = await b.listen(event, (p) => handler(p as T));
  return typeof un === "function" ? un : () => {};
}


// In a browser tab, where the page stands in for the window's dialogs and opener.
export function inTab(): boolean {
  return inShell() && !inWindow();
}

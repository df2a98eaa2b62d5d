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

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_SHELL);
  try {
    return b.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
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

// The current window's operations, through the shell's window plug-in. The shell checks the
// caller's window label against its permission table; the headless back end records them.
export const currentWindow = {
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// Native file dialogs: the chosen path(s), or null when the user cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

// Opens an address in the default browser; the shell refuses addresses outside its scope.
export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url });
}

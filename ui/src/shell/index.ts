// The page interface (bridge.ts) and what the page asks of the shell beyond commands: the
// window's operations, file dialogs and the opener.
import { inTab, invoke } from "./bridge";
import { askFolderInTab, openInTab, pickFilesInTab, saveInTab } from "./tab";

export * from "./bridge";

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

// Native file dialogs: the chosen path(s), or null when the user cancelled. In a browser tab
// the browser's own file input picks files, which go to the back end and come back as paths,
// and a folder is typed.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (inTab()) return options.directory ? askFolderInTab(options) : pickFilesInTab(options);
  return invoke("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

// Saves a file that `write` makes at the path it is given: chosen in the save dialog, or in a
// browser tab written for the tab and then downloaded there. False when nothing was chosen.
export async function saveFile(options: SaveDialogOptions, write: (path: string) => Promise<void>): Promise<boolean> {
  if (inTab()) return saveInTab(options, write);
  const path = await saveDialog(options);
  if (!path) return false;
  await write(path);
  return true;
}

// Opens an address in the default browser; the shell refuses addresses outside its scope.
// In a browser tab, an address the scope allows opens in a new tab of that browser.
export async function openUrl(url: string): Promise<null> {
  await invoke("plugin:opener|open_url", { url });
  if (inTab()) openInTab(url);
  return null;
}

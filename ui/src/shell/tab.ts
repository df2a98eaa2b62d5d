// The page in a browser tab (the headless back end) stands in for what the window's shell
// shows natively: files are picked with the browser's own input and handed to the back end,
// which keeps them and answers their paths (so every command takes them as it takes a
// path from a dialog); a folder, which no browser picker can give as a path, is typed and
// checked there; a saved file is written for the tab and downloaded; an address opens in a
// new tab of the same browser.
import { showError } from "../api/errors";
import { t } from "../i18n";
import { baseName } from "../i18n/format";
import { createStore } from "../lib/store";
import { invoke, listen } from "./bridge";
import type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "./index";

// The most the back end takes in one file from a tab (what one command call carries).
export const TAB_FILE_LIMIT = 52_428_800;
// The event by which the back end asks the tab to open an address (a sign-in page, checkout).
export const OPEN_URL_EVENT = "vantrel-open-url";
// The tab's own event: its event stream ended and was opened again (the program ends the
// stream of a tab that falls too far behind), so the events in between are lost.
export const EVENTS_RESUMED_EVENT = "vantrel-events-resumed";

// The file input's accept list for dialog filters ("" when any file will do).
export function acceptOf(filters: DialogFilter[] | undefined): string {
  const exts = (filters ?? []).flatMap((f) => f.extensions ?? []).filter((e) => e && e !== "*");
  return exts.map((e) => `.${e.replace(/^\./, "")}`).join(",");
}

// Only web pages open from the page; anything else (javascript:, file:) never does.
export function isWebAddress(url: unknown): url is string {
  return typeof url === "string" && /^https?:\/\/[^\s]+$/i.test(url);
}

function chooseFiles(multiple: boolean, accept: string): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = multiple;
    if (accept) input.accept = accept;
    input.hidden = true;
    let done = false;
    const finish = (files: File[]) => {
      if (done) return;
      done = true;
      input.remove();
      resolve(files);
    };
    input.addEventListener("change", () => finish(Array.from(input.files ?? [])));
    input.addEventListener("cancel", () => finish([]));
    document.body.appendChild(input);
    input.click();
  });
}

// The file's bytes as Base64 text, as the command channel carries them.
export function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const url = String(r.result ?? "");
      resolve(url.slice(url.indexOf(",") + 1));
    };
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });
}

// A picked file goes to the back end in pieces of this size, each written there as it comes:
// neither side holds more than a piece of a large file at a time.
export const TAB_PIECE = 1_048_576;

async function stageFile(file: File): Promise<string> {
  if (file.size > TAB_FILE_LIMIT) {
    throw { code: "FILE_TOO_LARGE", message: t("tab.tooLarge", { name: file.name, mb: TAB_FILE_LIMIT / 1_048_576 }) };
  }
  // The open dialog of a tab: the picked file goes along, its path on the back end comes
  // back with the last piece; the pieces before answer the upload they go on with.
  let upload: string | undefined;
  for (let offset = 0; ; ) {
    const piece = file.slice(offset, offset + TAB_PIECE);
    const data = await readBase64(piece);
    const answer = await invoke<string | { upload?: unknown }>("plugin:dialog|open", {
      options: { file: { name: file.name, size: file.size, offset, upload, data } },
    });
    offset += piece.size;
    if (typeof answer === "string") return answer;
    // Only a back end that took no piece answers otherwise: what it said is all there is.
    if (typeof answer?.upload !== "string") throw answer;
    upload = answer.upload;
  }
}

// Files picked or dropped in the tab, handed to the back end: their paths there. A file that
// could not be handed over is said and left out.
export async function stageFiles(files: File[]): Promise<string[]> {
  const paths: string[] = [];
  for (const file of files) {
    try {
      paths.push(await stageFile(file));
    } catch (e) {
      showError(e);
    }
  }
  return paths;
}

// The files picked with the browser's own input, before any goes to the back end (none when
// the picker was cancelled): a caller that shows the hand-over as it goes starts here.
export function chooseFilesInTab(options: OpenDialogOptions): Promise<File[]> {
  return chooseFiles(!!options.multiple, acceptOf(options.filters));
}

// The picked files as paths on the back end's side: one path, a list when `multiple`, or
// null when nothing was picked.
export async function pickFilesInTab(options: OpenDialogOptions): Promise<string | string[] | null> {
  const paths = await stageFiles(await chooseFilesInTab(options));
  if (paths.length === 0) return null;
  return options.multiple ? paths : paths[0]!;
}

let guarded = false;

// A file dropped where nothing takes it would be opened by the browser in place of the
// page (and what was typed lost): in a tab such drops do nothing.
export function guardDrops(): void {
  if (guarded) return;
  guarded = true;
  const stop = (e: DragEvent) => {
    if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
  };
  window.addEventListener("dragover", stop);
  window.addEventListener("drop", stop);
}

// ---- a typed folder ----

export interface FolderAsk {
  id: number;
  title: string;
  initial: string;
  resolve(path: string | null): void;
}

export const folderAskStore = createStore<{ ask: FolderAsk | null }>({ ask: null });

// Resolves with the checked folder, or null when the question was cancelled. One question at
// a time: a new one cancels the open one.
let asked = 0;

export function askFolderInTab(options: OpenDialogOptions): Promise<string | null> {
  return new Promise((resolve) => {
    folderAskStore.get().ask?.resolve(null);
    folderAskStore.set({ ask: { id: ++asked, title: options.title ?? "", initial: options.defaultPath ?? "", resolve } });
  });
}

export function answerFolder(path: string | null): void {
  const ask = folderAskStore.get().ask;
  if (!ask) return;
  folderAskStore.set({ ask: null });
  ask.resolve(path);
}

// The back end's check of a typed folder: the folder as it will be used, or its refusal.
export function checkTypedFolder(typed: string): Promise<string> {
  return invoke<string>("plugin:dialog|open", { options: { directory: true, multiple: false, path: typed } });
}

// ---- saving with a download ----

// The save dialog of a tab answers a path kept for this file; once written there, the tab
// downloads it from that path (once).
export function downloadAddress(path: string): string {
  return `/__shell/download?path=${encodeURIComponent(path)}`;
}

export async function saveInTab(options: SaveDialogOptions, write: (path: string) => Promise<void>): Promise<boolean> {
  const name = baseName(options.defaultPath ?? "") || "file";
  const path = await invoke<string | null>("plugin:dialog|save", { options: { ...options, defaultPath: name } });
  if (!path) return false;
  await write(path);
  const a = document.createElement("a");
  a.href = downloadAddress(path);
  a.download = baseName(path);
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  a.remove();
  return true;
}

// ---- opening addresses ----

// An address the browser did not let the page open by itself (no click to go with it): the
// page offers it as a link to click.
export const pageOfferStore = createStore<{ url: string | null }>({ url: null });

// Opens a web address in a new tab; false (and offered as a link) when the browser blocked it.
export function openInTab(url: string): boolean {
  if (!isWebAddress(url)) return false;
  const w = window.open("", "_blank");
  if (!w) {
    pageOfferStore.set({ url });
    return false;
  }
  w.opener = null;
  w.location.href = url;
  return true;
}

let listening = false;

// The back end's pages (a provider's sign-in, checkout, the billing portal) reach every tab
// of the page: the one the user just clicked in opens it; another one in sight offers it.
export function listenForPages(): void {
  if (listening) return;
  listening = true;
  void listen<{ url?: unknown }>(OPEN_URL_EVENT, (p) => {
    const url = p?.url;
    if (!isWebAddress(url)) return;
    if (navigator.userActivation?.isActive) openInTab(url);
    else if (document.visibilityState === "visible") pageOfferStore.set({ url });
  });
}

import { createStore } from "./store";

export type ToastKind = "error" | "success" | "warning" | "message";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  description?: string; // a second, smaller line under the text
}

export const TOAST_LIMIT = 3;
export const TOAST_MS = 4000;

export const toastStore = createStore<{ toasts: Toast[] }>({ toasts: [] });

let nextId = 1;

export function toast(kind: ToastKind, text: string, description?: string): number {
  const id = nextId++;
  const item: Toast = description ? { id, kind, text, description } : { id, kind, text };
  // The newest stays; beyond three the oldest leaves.
  toastStore.set((s) => ({ toasts: [...s.toasts, item].slice(-TOAST_LIMIT) }));
  return id;
}

export function dismissToast(id: number): void {
  toastStore.set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

export const toasts = {
  error: (text: string, description?: string) => toast("error", text, description),
  success: (text: string, description?: string) => toast("success", text, description),
  warning: (text: string, description?: string) => toast("warning", text, description),
  message: (text: string, description?: string) => toast("message", text, description),
};

import { createStore } from "./store";

export type ToastKind = "error" | "success" | "warning" | "message";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export const TOAST_LIMIT = 3;
export const TOAST_MS = 4000;

export const toastStore = createStore<{ toasts: Toast[] }>({ toasts: [] });

let nextId = 1;

export function toast(kind: ToastKind, text: string): number {
  const id = nextId++;
  // The newest stays; beyond three the oldest leaves.
  toastStore.set((s) => ({ toasts: [...s.toasts, { id, kind, text }].slice(-TOAST_LIMIT) }));
  return id;
}

export function dismissToast(id: number): void {
  toastStore.set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

export const toasts = {
  error: (text: string) => toast("error", text),
  success: (text: string) => toast("success", text),
  warning: (text: string) => toast("warning", text),
  message: (text: string) => toast("message", text),
};

import { updateCommands } from "../api/client";
import { errorText, toAppError } from "../api/errors";
import { onUpdateProgress } from "../api/events";
import type { UpdateInfo } from "../api/types";
import { t } from "../i18n";
import { createStore } from "../lib/store";
import { toasts } from "../lib/toast";

export type UpdatePhase = "idle" | "checking" | "downloading" | "ready" | "installing";

export const updateStore = createStore<{
  info: UpdateInfo | null;
  phase: UpdatePhase;
  percent: number;
  // This build cannot update itself (the back end answered UPDATES_OFF): nothing is asked again.
  off: boolean;
  // Why the newer release is not downloaded here (a packaged install), from the back end.
  blocked: string | null;
  // Why the last download of the newer release failed; a new check tries it again.
  downloadError: string | null;
}>({ info: null, phase: "idle", percent: 0, off: false, blocked: null, downloadError: null });

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;

let progressSubscribed = false;
let timersStarted = false;
let timers: ReturnType<typeof setTimeout>[] = [];

function stopTimers() {
  for (const id of timers) clearTimeout(id);
  timers = [];
}

export const update = {
  async check(silent = false): Promise<UpdateInfo | null> {
    const s = updateStore.get();
    if (s.off) return null;
    if (s.phase !== "idle") return s.info;
    updateStore.set({ phase: "checking", downloadError: null });
    let info: UpdateInfo;
    try {
      info = (await updateCommands.check()) as UpdateInfo;
    } catch (e) {
      if (toAppError(e).code === "UPDATES_OFF") {
        updateStore.set({ phase: "idle", off: true });
        stopTimers();
        return null;
      }
      updateStore.set({ phase: "idle" });
      if (!silent) toasts.error(t("update.checkFailed"), reason(e));
      return null;
    }
    updateStore.set({ info });
    if (!info?.available || !info.automatic) {
      updateStore.set({ phase: "idle" });
      if (!silent && !info?.available) toasts.success(t("update.upToDate"));
      return info;
    }
    if (!info.ready) {
      if (!progressSubscribed) {
        progressSubscribed = true;
        void onUpdateProgress(({ received, total }) => {
          updateStore.set({
            percent: total > 0 ? Math.min(100, Math.floor((received / total) * 100)) : 0,
          });
        });
      }
      updateStore.set({ phase: "downloading", percent: 0 });
      try {
        await updateCommands.download();
      } catch (e) {
        const err = toAppError(e);
        const packaged = err.code === "UPDATE_NOT_IN_PLACE";
        updateStore.set({
          phase: "idle",
          percent: 0,
          blocked: packaged ? err.message : null,
          downloadError: packaged ? null : downloadReason(e),
        });
        return info;
      }
    }
    updateStore.set({ phase: "ready", percent: 100 });
    return info;
  },

  async install(): Promise<void> {
    const { info, phase } = updateStore.get();
    if (!info?.available) return;
    if (info.automatic && phase !== "ready") return;
    if (info.automatic) updateStore.set({ phase: "installing" });
    try {
      await updateCommands.install();
    } catch (e) {
      updateStore.set({ phase: info.automatic ? "ready" : "idle" });
      // Say why: the program folder, the archive or the check named the reason.
      toasts.error(t("update.failed"), reason(e));
    }
  },

  // A silent check shortly after the frame mounts, then every six hours; once per page.
  startTimers() {
    if (timersStarted) return;
    timersStarted = true;
    if (updateStore.get().off) return;
    timers = [
      setTimeout(() => void update.check(true), FIRST_CHECK_MS),
      setInterval(() => void update.check(true), CHECK_EVERY_MS),
    ];
  },
};

// Why a download failed, as the About row says it.
export function downloadReason(e: unknown): string {
  if (toAppError(e).code === "UPDATE_VERIFY_FAILED") return t("update.verifyFailed");
  return errorText(e).trim() || t("update.checkFailed");
}

// The back end's reason, for the toast's second line.
function reason(e: unknown): string | undefined {
  return errorText(e).trim() || undefined;
}

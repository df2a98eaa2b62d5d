// Saving a provider's settings and loading its model list, shared by the provider panels
// of the settings page and of the agent editor.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { errorText } from "../../api/errors";
import type { AppConfig } from "../../api/types";
import { app, appStore } from "../../state/app";
import { providerSetting, type ProviderSetting } from "./rules";

// Lays the change over the provider's entry as it stands when the save runs; on success
// the readiness is checked again.
export async function saveProviderSetting(id: string, change: Partial<ProviderSetting>): Promise<AppConfig | null> {
  if (!appStore.get().config) return null;
  const saved = await app.saveConfig((cur) => ({
    providers: { ...((cur.providers ?? {}) as Record<string, unknown>), [id]: { ...providerSetting(cur, id), ...change } },
  }));
  if (saved) void app.refreshEngines();
  return saved;
}

export interface ModelList {
  list: string[] | null;
  loading: boolean;
  error: string | null;
  reload: () => Promise<void>;
}

// The provider's models: loaded once when it becomes enabled (a key is stored, or the local
// server answers) and again on every reload. A failure drops the list and keeps its text.
export function useModelList(id: string, enabled: boolean): ModelList {
  const [list, setList] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  useEffect(() => () => void (seq.current = -1), []);

  const reload = useCallback(async () => {
    const n = ++seq.current;
    setLoading(true);
    setError(null);
    try {
      const got = await commands.providerModels(id);
      if (n !== seq.current) return;
      setList(Array.isArray(got) ? got.filter((m): m is string => typeof m === "string") : []);
    } catch (e) {
      if (n !== seq.current) return;
      setList(null);
      setError(errorText(e));
    }
    setLoading(false);
  }, [id]);

  useEffect(() => {
    if (enabled) void reload();
  }, [enabled, reload]);

  return { list, loading, error, reload };
}

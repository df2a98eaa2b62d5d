import { useStore } from "../lib/store";
import { appStore } from "../state/app";
import type { EnginesStatus, ReadinessInput } from "./readiness";

// The inputs of the readiness rule from AppStore; components re-render when one changes.
export function useReadiness(): ReadinessInput {
  const engines = useStore(appStore, (s) => s.engines) as EnginesStatus | null;
  const config = useStore(appStore, (s) => s.config);
  const user = useStore(appStore, (s) => s.user);
  return { engines, config, user };
}

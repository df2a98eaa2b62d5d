import { useEffect, useState } from "preact/hooks";
import { commands } from "../api/client";
import { onGatewayStatus } from "../api/events";
import type { GatewayStatus } from "../api/types";

export function mergeGatewayStatus(list: GatewayStatus[], st: GatewayStatus): GatewayStatus[] {
  return [...list.filter((x) => x.platform !== st.platform), st];
}

// The chat gateways' states: read once on mount, then kept current by "gateway-status".
export function useBotStatus(): GatewayStatus[] {
  const [list, setList] = useState<GatewayStatus[]>([]);
  useEffect(() => {
    let alive = true;
    let un: (() => void) | null = null;
    commands.botStatus().then(
      (v) => alive && Array.isArray(v) && setList(v),
      () => {},
    );
    void onGatewayStatus((st) => setList((l) => mergeGatewayStatus(l, st))).then((u) => {
      if (alive) un = u;
      else u();
    });
    return () => {
      alive = false;
      un?.();
    };
  }, []);
  return list;
}

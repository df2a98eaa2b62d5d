import { useEffect, useState } from "preact/hooks";
import { commands } from "../api/client";
import { onGatewayStatus } from "../api/events";
import type { GatewayStatus } from "../api/types";

export function mergeGatewayStatus(list: GatewayStatus[], st: GatewayStatus): GatewayStatus[] {
  return [...list.filter((x) => x.platform !== st.platform), st];
}

// The `bot_status` answer laid under the states already held: those came by
// "gateway-status" while the answer was on its way, so they are at least as new.
export function mergeGatewaySnapshot(snapshot: GatewayStatus[], held: GatewayStatus[]): GatewayStatus[] {
  const newer = new Set(held.map((x) => x.platform));
  return [...snapshot.filter((x) => !newer.has(x.platform)), ...held];
}

// The chat gateways' states: read once on mount, then kept current by "gateway-status".
export function useBotStatus(): GatewayStatus[] {
  const [list, setList] = useState<GatewayStatus[]>([]);
  useEffect(() => {
    let alive = true;
    let un: (() => void) | null = null;
    commands.botStatus().then(
      (v) => alive && Array.isArray(v) && setList((held) => mergeGatewaySnapshot(v, held)),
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

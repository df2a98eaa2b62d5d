import { useEffect, useState } from "preact/hooks";
import { commands } from "../api/client";
import { onGatewayStatus } from "../api/events";
import type { GatewayStatus } from "../api/types";
import { useStore } from "../lib/store";
import { connectionStore } from "./connection";

export function mergeGatewayStatus(list: GatewayStatus[], st: GatewayStatus): GatewayStatus[] {
  return [...list.filter((x) => x.platform !== st.platform), st];
}

// The `bot_status` answer laid under the states already held: those came by
// "gateway-status" while the answer was on its way, so they are at least as new.
export function mergeGatewaySnapshot(snapshot: GatewayStatus[], held: GatewayStatus[]): GatewayStatus[] {
  const newer = new Set(held.map((x) => x.platform));
  return [...snapshot.filter((x) => !newer.has(x.platform)), ...held];
}

// The chat gateways' states: read once on mount, then kept current by "gateway-status". While
// the program that served the page is gone, no bot of it runs; read again when it is back.
export function useBotStatus(): GatewayStatus[] {
  const [list, setList] = useState<GatewayStatus[]>([]);
  const link = useStore(connectionStore, (s) => s.link);
  useEffect(() => {
    let alive = true;
    let un: (() => void) | null = null;
    if (link !== "up") {
      setList((l) => l.map((x) => (x.running ? { ...x, running: false } : x)));
      return;
    }
    // Only what arrived since this read began is newer than its answer.
    const heard = new Set<string>();
    commands.botStatus().then(
      (v) =>
        alive &&
        Array.isArray(v) &&
        setList((held) => mergeGatewaySnapshot(v, held.filter((x) => heard.has(x.platform)))),
      () => {},
    );
    void onGatewayStatus((st) => {
      heard.add(st.platform);
      setList((l) => mergeGatewayStatus(l, st));
    }).then((u) => {
      if (alive) un = u;
      else u();
    });
    return () => {
      alive = false;
      un?.();
    };
  }, [link]);
  return list;
}

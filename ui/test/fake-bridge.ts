// A stand-in for the shell's start-up script: records every call and lets a test answer
// commands and push events, with the same shapes as the real page interface.
export type Answer = (args: Record<string, unknown>) => unknown;

export function installFakeBridge(answers: Record<string, Answer | unknown> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const bridge = {
    os: "linux",
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      if (!(cmd in answers)) throw `Command ${cmd} not found`;
      const a = answers[cmd];
      return typeof a === "function" ? (a as Answer)(args) : a;
    },
    async listen(event: string, handler: (p: unknown) => void) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
  };
  window.__vantrel = bridge;
  return {
    calls,
    answers,
    emit(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    listening: (event: string) => handlers.get(event)?.size ?? 0,
    cmds: () => calls.map((c) => c.cmd),
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

import { useCallback, useEffect, useState } from "preact/hooks";
import { SIGN_IN_EVENT } from "../api/events";
import { useStore } from "../lib/store";
import { Screen } from "../screens";
import { officeSimulation } from "../screens/office/simulation";
import { inTab, listen } from "../shell";
import { EVENTS_RESUMED_EVENT, guardDrops, listenForPages } from "../shell/tab";
import { app, appStore } from "../state/app";
import { watchConnection } from "../state/connection";
import { turns } from "../state/turns";
import { guardLeaving } from "../state/unsaved";
import { update } from "../state/update";
import { panelStore } from "../theme/theme";
import { Rail } from "./Rail";
import { SessionsPanel } from "./SessionsPanel";
import { ConfirmHost } from "./ConfirmDialog";
import { SignInDialog } from "./SignInDialog";
import { ConnectionLine, TabHost } from "./TabHost";
import { Toasts } from "./Toasts";

let mounted = false;

// Mount steps of the frame, once per page: boot, the turn tracker, the office's shared
// simulation (and its 3D engine's chunk, loaded ahead), the update timers; in a browser tab
// also the watch on the program, the pages it asks the tab to open and the question before
// leaving a page with unsaved changes, and reading the state again when the event stream
// was cut.
function startOnce() {
  if (mounted) return;
  mounted = true;
  void app.boot();
  turns.start();
  officeSimulation();
  void import("../screens/office/scene").catch(() => {});
  update.startTimers();
  if (inTab()) {
    listenForPages();
    guardDrops();
    guardLeaving();
    void listen(EVENTS_RESUMED_EVENT, () => {
      void app.resync().then(() => turns.keepOnly(appStore.get().running));
      void turns.refreshProcs();
    });
    watchConnection({
      lost() {
        app.dropRunning();
        turns.reset();
      },
      back() {
        void app.boot();
        void turns.refreshProcs();
      },
    });
  }
}

export function showSessionsPanel(view: string, agents: number, sessionsShown: boolean): boolean {
  return agents > 0 && ((view === "chat" && sessionsShown) || view === "agent");
}

export function AppFrame() {
  const ready = useStore(appStore, (s) => s.ready);
  const view = useStore(appStore, (s) => s.view);
  const editing = useStore(appStore, (s) => s.editing);
  const agentCount = useStore(appStore, (s) => s.agents.length);
  const sessionsShown = useStore(panelStore, (s) => s.sessions);
  const [signIn, setSignIn] = useState(false);
  const openSignIn = useCallback(() => setSignIn(true), []);
  const closeSignIn = useCallback(() => setSignIn(false), []);

  useEffect(() => {
    startOnce();
    const onSignIn = () => setSignIn(true);
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      if (e.key === "n" || e.key === "N") {
        e.preventDefault();
        void app.newSession();
      } else if (e.key === ",") {
        e.preventDefault();
        app.setView("settings");
      }
    };
    window.addEventListener(SIGN_IN_EVENT, onSignIn);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener(SIGN_IN_EVENT, onSignIn);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  if (!ready) {
    return (
      <>
        <div class="vt-blank">
          <ConnectionLine />
        </div>
        <TabHost />
        <Toasts />
      </>
    );
  }
  return (
    <div class="vt-app">
      <Rail onSignIn={openSignIn} />
      {showSessionsPanel(view, agentCount, sessionsShown) && <SessionsPanel />}
      <main class="vt-main">
        <ConnectionLine />
        <Screen key={view === "agent" ? `agent-${editing ?? "none"}` : view} view={view} />
      </main>
      {signIn && <SignInDialog onClose={closeSignIn} />}
      <ConfirmHost />
      <TabHost />
      <Toasts />
    </div>
  );
}

import { render } from "preact";
import "./styles/base.css";
import "./styles/frame.css";
import { AppFrame } from "./frame/AppFrame";
import { TitleBar } from "./frame/TitleBar";
import { LocaleProvider } from "./i18n";
import { ComputerOverlayBar } from "./overlay/ComputerOverlayBar";
import { theme } from "./theme/theme";

theme.init();

// The webview's own context menu only where text is edited or read as code.
document.addEventListener("contextmenu", (e) => {
  const el = e.target instanceof Element ? e.target : null;
  if (el?.closest("input, textarea, [contenteditable]:not([contenteditable='false']), pre, code")) return;
  e.preventDefault();
});

const overlay = new URLSearchParams(location.search).get("view") === "computer-overlay";
const root = document.getElementById("root");
if (root) {
  render(
    <LocaleProvider>
      {overlay ? (
        <ComputerOverlayBar />
      ) : (
        <>
          <AppFrame />
          <TitleBar />
        </>
      )}
    </LocaleProvider>,
    root,
  );
}

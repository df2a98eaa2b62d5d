import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { invoke } from "./shell";

function Skeleton() {
  const [info, setInfo] = useState<string>("…");
  useEffect(() => {
    invoke<{ version?: string }>("app_info").then(
      (v) => setInfo(JSON.stringify(v)),
      (e) => setInfo(typeof e === "string" ? e : JSON.stringify(e)),
    );
  }, []);
  return (
    <main>
      <h1>Vantrel</h1>
      <p id="app-info">{info}</p>
    </main>
  );
}

const root = document.getElementById("root");
if (root) render(<Skeleton />, root);

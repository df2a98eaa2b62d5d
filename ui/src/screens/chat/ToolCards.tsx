// A run of consecutive tool calls as one card that opens into a row per call.
import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { useI18n } from "../../i18n";
import { toolDisplayName } from "../../state/turns";
import { MediaPreview } from "./media";
import { changedFiles, groupSeconds, mediaPaths, statusText, toolKind, type ToolItem } from "./tools";

function RowIcon({ tool }: { tool: ToolItem }) {
  if (tool.running) return <span class="ch-tool-icon"><span class="ch-spinner" /></span>;
  if (tool.isError) return <span class="ch-tool-icon is-error"><i /></span>;
  const kind = toolKind(tool.name);
  if (kind === "edit") return <span class="ch-tool-icon is-edit"><i /></span>;
  if (kind === "read") return <span class="ch-tool-icon is-read"><i /></span>;
  return (
    <span class="ch-tool-icon is-ok">
      <svg viewBox="0 0 16 16" width="10" height="10" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
        <path d="M3.5 8.5l3 3 6-7" />
      </svg>
    </span>
  );
}

export function ToolCallRow({ tool, last }: { tool: ToolItem; last: boolean }) {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const hasOutput = !!tool.output && tool.output.trim() !== "";
  const status = statusText(tool.output);
  let statusLine: JSX.Element | null = null;
  if (tool.running) statusLine = <span class="ch-tool-status">{t("chat.toolRunning")}</span>;
  else if (tool.isError) statusLine = <span class="ch-tool-status is-error">{status ?? t("chat.toolFailed")}</span>;
  else if (status) statusLine = <span class="ch-tool-status is-faint">{status}</span>;
  return (
    <li class={`ch-tool-row${last ? " is-last" : ""}`} data-tool={tool.name} data-kind={toolKind(tool.name)}>
      <RowIcon tool={tool} />
      <div class="ch-tool-main">
        <button
          type="button"
          class="ch-tool-line"
          disabled={!hasOutput}
          aria-expanded={shown}
          aria-label={shown ? t("chat.hideOutput") : t("chat.showOutput")}
          onClick={() => setShown((v) => !v)}
        >
          <span class="ch-tool-name">{toolDisplayName(tool.name)}</span>
          {tool.summary && <span class="ch-tool-summary">{tool.summary}</span>}
          {statusLine}
        </button>
        {mediaPaths(tool).map((p) => (
          <MediaPreview key={p} path={p} />
        ))}
        {shown && hasOutput && <pre class="ch-tool-output">{tool.output}</pre>}
      </div>
    </li>
  );
}

export function ToolGroupCard({ tools }: { tools: ToolItem[] }) {
  const { t } = useI18n();
  const [userOpen, setUserOpen] = useState(false);
  const running = tools.some((x) => x.running);
  const failed = tools.some((x) => x.isError);
  const open = userOpen || running;
  const seconds = groupSeconds(tools);
  const files = changedFiles(tools).length;
  const parts = [t("chat.toolSteps", { n: tools.length })];
  if (seconds !== null) parts.push(t("chat.toolSeconds", { s: seconds }));
  if (files > 0) parts.push(t("chat.toolFiles", { n: files }));
  return (
    <div class={`ch-tools${open ? " is-open" : ""}`} data-kind="tools">
      <button type="button" class="ch-tools-head" aria-expanded={open} onClick={() => setUserOpen((v) => !v)}>
        {running ? <span class="ch-spinner" /> : failed ? <span class="ch-dot is-danger" /> : null}
        <span class="ch-tools-summary">{parts.join(" · ")}</span>
        <svg class="ch-chevron" viewBox="0 0 16 16" width="12" height="12" fill="none" stroke="currentColor" stroke-width="1.8" aria-hidden="true">
          <path d="M6 4l4 4-4 4" />
        </svg>
      </button>
      {open && (
        <ol class="ch-tool-list">
          {tools.map((x, i) => (
            <ToolCallRow key={x.id} tool={x} last={i === tools.length - 1} />
          ))}
        </ol>
      )}
    </div>
  );
}

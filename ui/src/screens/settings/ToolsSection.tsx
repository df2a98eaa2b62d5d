import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { commands } from "../../api/client";
import { toAppError } from "../../api/errors";
import type { AppConfig } from "../../api/types";
import { useI18n } from "../../i18n";
import { useStore } from "../../lib/store";
import { app, appStore } from "../../state/app";
import { Badge, BlurField, Field, LineIcon, Section, Select, Spinner, Switch, SwitchRow, type Tone } from "./controls";
import { KeyRow } from "./KeyCard";
import { openLink } from "./openLink";
import { groupOn, switchGroup, TOOL_GROUPS, toolLists, type ToolGroup } from "./rules";

// Google's Chrome download page, offered when the browser tool finds no browser.
export const CHROME_DOWNLOAD = "https://www.google.com/chrome/";

const SEARCH_PROVIDERS = ["auto", "duckduckgo", "brave", "tavily", "searxng"];
const IMAGE_PROVIDERS = ["auto", "quorvane", "openai"];
const SPEECH_PROVIDERS = ["auto", "system", "openai"];

export interface ToolsStatus {
  browserPath?: string | null;
  speechEngine?: string | null;
  searchProvider?: string | null;
  imageProvider?: string | null;
  speechProvider?: string | null;
  computer?: { supported?: boolean; screenRecording?: boolean; accessibility?: boolean; inputMonitoring?: boolean };
}

type TestKind = "search" | "browser" | "speech";
interface TestResult {
  kind: TestKind;
  ok: boolean;
  text: string;
  media: string | null;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

// The tools status: loaded on mount and whenever the window regains focus; a failed load
// leaves none (no toast).
function useToolsStatus(): [ToolsStatus | null, () => Promise<void>] {
  const [status, setStatus] = useState<ToolsStatus | null>(null);
  const alive = useRef(true);
  const load = useCallback(async () => {
    let next: ToolsStatus | null = null;
    try {
      const got = await commands.toolsStatus();
      next = got && typeof got === "object" ? (got as ToolsStatus) : null;
    } catch {
      next = null;
    }
    if (alive.current) setStatus(next);
  }, []);
  useEffect(() => {
    alive.current = true;
    void load();
    const onFocus = () => void load();
    window.addEventListener("focus", onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [load]);
  return [status, load];
}

export function ToolsSection() {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const [status, reload] = useToolsStatus();
  const [result, setResult] = useState<TestResult | null>(null);
  const [testing, setTesting] = useState<TestKind | null>(null);
  const tools = (config?.tools ?? {}) as Record<string, unknown>;
  const lists = toolLists(tools);

  // Every tool setting is laid over the stored tools as they stand when the save runs.
  const saveTools = async (change: (tools: Record<string, unknown>) => object) => {
    const saved = await app.saveConfig((cur: AppConfig) => {
      const now = (cur.tools ?? {}) as Record<string, unknown>;
      return { tools: { ...now, ...change(now) } };
    });
    if (saved) void reload();
    return saved;
  };
  const setTool = (key: string, value: unknown) => saveTools(() => ({ [key]: value }));

  const runTest = async (kind: TestKind) => {
    setResult(null);
    setTesting(kind);
    try {
      const got = (await commands.toolTest(kind)) as { message?: unknown; media?: unknown } | null;
      const message = str(got?.message);
      setResult({
        kind,
        ok: true,
        text: kind === "browser" ? t("tools.browser.testOk", { path: message }) : message,
        media: str(got?.media) || null,
      });
    } catch (e) {
      setResult({ kind, ok: false, text: toAppError(e).message, media: null });
    }
    setTesting(null);
  };

  const testButton = (kind: TestKind, label: string) => (
    <>
      <div>
        <button type="button" class="vs-btn-ghost" disabled={testing === kind} onClick={() => void runTest(kind)}>
          {testing === kind && <Spinner />}
          {label}
        </button>
      </div>
      {result?.kind === kind && <ResultBox result={result} />}
    </>
  );

  const label = (id: string | null | undefined) => t(`tools.provider.${id ?? ""}`);
  const options = (ids: string[]) => ids.map((id) => ({ value: id, label: label(id) }));
  const using = (name: string): Status => ({ tone: "ok", text: t("tools.using", { name }) });
  const needsSetup: Status = { tone: "danger", text: t("tools.needsSetup") };
  const ready: Status = { tone: "ok", text: t("tools.ready") };

  const badge = (group: ToolGroup): Status | null => {
    if (!status) return null;
    switch (group) {
      case "files":
      case "shell":
        return ready;
      case "web":
        return using(label(status.searchProvider));
      case "browser":
        return status.browserPath
          ? { tone: "ok", text: t("tools.browser.found") }
          : { tone: "danger", text: t("tools.browser.missing") };
      case "image":
        return status.imageProvider ? using(label(status.imageProvider)) : needsSetup;
      case "speech":
        if (status.speechProvider === "openai") return using(label("openai"));
        return status.speechEngine ? using(status.speechEngine) : needsSetup;
      case "computer": {
        const c = status.computer ?? {};
        return c.screenRecording === true && c.accessibility === true && c.inputMonitoring === true ? ready : needsSetup;
      }
    }
  };

  const controls = (group: ToolGroup): ComponentChildren => {
    const reloadAfterKey = () => void reload();
    switch (group) {
      case "web":
        return (
          <>
            <Field label={t("tools.web.provider")} hint={t("tools.web.providerHint")}>
              <Select
                label={t("tools.web.provider")}
                value={str(tools.searchProvider) || "auto"}
                options={options(SEARCH_PROVIDERS)}
                onChange={(v) => setTool("searchProvider", v)}
              />
            </Field>
            <KeyRow name="search-brave-key" label={t("tools.web.braveKey")} onChanged={reloadAfterKey} />
            <KeyRow name="search-tavily-key" label={t("tools.web.tavilyKey")} onChanged={reloadAfterKey} />
            <Field label={t("tools.web.searxng")}>
              <BlurField
                stored={str(tools.searxngUrl)}
                label={t("tools.web.searxng")}
                placeholder="https://searx.example.org"
                onCommit={(text) => {
                  const v = text.trim();
                  return v === str(tools.searxngUrl) ? null : setTool("searxngUrl", v);
                }}
              />
            </Field>
            {testButton("search", t("tools.web.test"))}
          </>
        );
      case "browser": {
        const path = str(tools.browserPath);
        return (
          <>
            {status &&
              (status.browserPath ? (
                <p class="vs-path vs-mono">{status.browserPath}</p>
              ) : (
                <div class="vs-danger-box vs-row">
                  <span>{t("tools.browser.missingBody")}</span>
                  <button type="button" class="btn-primary vs-btn" onClick={() => openLink(CHROME_DOWNLOAD)}>
                    {t("tools.browser.getChrome")}
                  </button>
                </div>
              ))}
            <SwitchRow
              label={t("tools.browser.showWindow")}
              hint={t("tools.browser.showWindowHint")}
              checked={tools.browserHeadless === false}
              onChange={(on) => setTool("browserHeadless", !on)}
            />
            <Field label={t("tools.browser.path")}>
              <BlurField
                stored={path}
                label={t("tools.browser.path")}
                placeholder={t("settings.customPath")}
                onCommit={(text) => {
                  const v = text.trim();
                  return v === path ? null : setTool("browserPath", v || null);
                }}
              />
            </Field>
            <p class="vs-hint">{t("tools.browser.safety")}</p>
            {testButton("browser", t("tools.browser.test"))}
          </>
        );
      }
      case "image":
        return (
          <>
            {status && !status.imageProvider && <p class="vs-body">{t("tools.image.setup")}</p>}
            <Field label={t("tools.image.provider")}>
              <Select
                label={t("tools.image.provider")}
                value={str(tools.imageProvider) || "auto"}
                options={options(IMAGE_PROVIDERS)}
                onChange={(v) => setTool("imageProvider", v)}
              />
            </Field>
            <KeyRow name="media-openai-key" label={t("tools.openaiKey")} onChanged={reloadAfterKey} />
            <Field label={t("tools.image.model")}>
              <BlurField
                stored={str(tools.imageModel)}
                label={t("tools.image.model")}
                onCommit={(text) => {
                  const v = text.trim();
                  return !v || v === str(tools.imageModel) ? null : setTool("imageModel", v);
                }}
              />
            </Field>
          </>
        );
      case "speech":
        return (
          <>
            <Field label={t("tools.speech.provider")} hint={t("tools.speech.providerHint")}>
              <Select
                label={t("tools.speech.provider")}
                value={str(tools.speechProvider) || "auto"}
                options={options(SPEECH_PROVIDERS)}
                onChange={(v) => setTool("speechProvider", v)}
              />
            </Field>
            {tools.speechProvider === "openai" && (
              <>
                <KeyRow name="media-openai-key" label={t("tools.openaiKey")} onChanged={reloadAfterKey} />
                <Field label={t("tools.speech.voice")}>
                  <BlurField
                    stored={str(tools.speechVoice)}
                    label={t("tools.speech.voice")}
                    onCommit={(text) => {
                      const v = text.trim();
                      return !v || v === str(tools.speechVoice) ? null : setTool("speechVoice", v);
                    }}
                  />
                </Field>
              </>
            )}
            {testButton("speech", t("tools.speech.test"))}
          </>
        );
      default:
        return null;
    }
  };

  return (
    <Section id="tools" title={t("tools.title")} intro={t("tools.intro")}>
      <div class="vs-groups">
        {TOOL_GROUPS.map((group) => {
          const pending = group === "computer" && !status?.computer;
          const unsupported = group === "computer" && status?.computer?.supported === false;
          const on = groupOn(lists, group);
          const title = t(`tools.${group}.title`);
          const s = badge(group);
          const body = on && !unsupported && !pending ? controls(group) : null;
          return (
            <div class="vs-card vs-group" key={group} data-group={group}>
              <div class="vs-group-head">
                <LineIcon name={group === "computer" ? "pointer" : group} class="vs-group-icon" />
                <div class="vs-group-text">
                  <div class="vs-group-title">
                    <span>{title}</span>
                    {pending ? (
                      <Spinner />
                    ) : unsupported ? (
                      <Badge tone="muted">{t("tools.unsupported")}</Badge>
                    ) : !on ? (
                      <Badge tone="muted">{t("tools.off")}</Badge>
                    ) : (
                      s && <Badge tone={s.tone}>{s.text}</Badge>
                    )}
                  </div>
                  <p class="vs-body">{t(`tools.${group}.body`)}</p>
                  <p class="vs-tool-names vs-mono">{t(`tools.${group}.names`)}</p>
                </div>
                <Switch
                  label={title}
                  checked={on && !unsupported}
                  disabled={unsupported || pending}
                  onChange={(next) => saveTools((now) => switchGroup(toolLists(now), group, next))}
                />
              </div>
              {body && <div class="vs-group-controls">{body}</div>}
            </div>
          );
        })}
      </div>
    </Section>
  );
}

interface Status {
  tone: Tone;
  text: string;
}

function ResultBox({ result }: { result: TestResult }) {
  const { t } = useI18n();
  return (
    <div class={result.ok ? "vs-result" : "vs-result vs-result-failed"} data-result={result.kind}>
      <pre class="vs-result-text">{result.text}</pre>
      {result.media && <audio src={result.media} controls autoPlay aria-label={t("tools.speech.title")} />}
    </div>
  );
}

import { useState } from "preact/hooks";
import { commands } from "../../api/client";
import { errorText, showError, toAppError } from "../../api/errors";
import type { AppConfig } from "../../api/types";
import { useI18n } from "../../i18n";
import { EmptyState } from "../../illustrations/EmptyState";
import { useStore } from "../../lib/store";
import { toasts } from "../../lib/toast";
import { appStore } from "../../state/app";
import { Badge, Field, Section, Spinner, Switch } from "./controls";
import {
  canSave,
  failedTestLine,
  joinArgs,
  MAX_MCP_SERVERS,
  newMcpForm,
  savePayload,
  serverOf,
  testedToolsLine,
  typedMcpName,
  type McpForm,
  type McpServer,
} from "./mcpForm";
import { askConfirm } from "../../frame/ConfirmDialog";

const setConfig = (config: unknown) => {
  if (config && typeof config === "object") appStore.set((s) => ({ ...s, config: config as AppConfig }));
};

export function McpServersCard() {
  const { t } = useI18n();
  const config = useStore(appStore, (s) => s.config);
  const servers = ((config as Record<string, unknown> | null)?.mcpServers as unknown[] | undefined ?? [])
    .map(serverOf)
    .filter((s): s is McpServer => s !== null);
  const [form, setForm] = useState<McpForm | null>(null);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState<string | null>(null);

  const edit = async (s: McpServer) => {
    let saved = false;
    try {
      saved = (await commands.mcpServerHasToken(s.name)) === true;
    } catch {
      saved = false;
    }
    setForm({
      original: s.name,
      name: s.name,
      kind: s.kind === "stdio" ? "stdio" : "http",
      url: s.url ?? "",
      command: s.command ?? "",
      argsLine: joinArgs(s.args),
      token: "",
      tokenSaved: saved,
      enabled: s.enabled,
    });
  };

  const save = async () => {
    if (!form || !canSave(form)) return;
    setSaving(true);
    try {
      const args = form.kind === "stdio" ? await commands.mcpSplitArgs(form.argsLine) : [];
      const p = savePayload(form, Array.isArray(args) ? args : []);
      setConfig(await commands.mcpServerSave(p.server as unknown as Record<string, unknown>, p.original, p.token));
      setForm(null);
      toasts.success(t("settings.saved"));
    } catch (e) {
      showError(e);
    }
    setSaving(false);
  };

  const toggle = async (s: McpServer, on: boolean) => {
    try {
      setConfig(await commands.mcpServerSave({ ...s, enabled: on } as unknown as Record<string, unknown>, s.name, null));
      return true;
    } catch (e) {
      showError(e);
      return false;
    }
  };

  const test = async (s: McpServer) => {
    setTesting(s.name);
    try {
      const got = await commands.mcpServerTest(s.name);
      const names = Array.isArray(got) ? got.filter((n): n is string => typeof n === "string") : [];
      toasts.success(t("mcp.testOk", { count: names.length }), testedToolsLine(names));
    } catch (e) {
      // The error toast, with which server failed and why ("Could not start npx: …").
      const shown = errorText(e);
      toasts.error(shown, failedTestLine(s.name, toAppError(e).message, shown));
    }
    setTesting(null);
  };

  const remove = async (s: McpServer) => {
    if (!(await askConfirm(t("mcp.deleteConfirm", { name: s.name }), { danger: true }))) return;
    try {
      setConfig(await commands.mcpServerDelete(s.name));
    } catch (e) {
      showError(e);
    }
  };

  const change = (patch: Partial<McpForm>) => setForm((f) => (f ? { ...f, ...patch } : f));

  return (
    <Section
      id="mcp"
      title={t("mcp.title")}
      intro={t("mcp.intro")}
      action={
        <button
          type="button"
          class="btn-primary"
          disabled={servers.length >= MAX_MCP_SERVERS}
          onClick={() => setForm(newMcpForm())}
        >
          {t("mcp.add")}
        </button>
      }
    >
      {form && (
        <form
          class="vs-card vs-mcp-form"
          aria-label={t("mcp.title")}
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Field label={t("mcp.name")} hint={t("mcp.nameHint")}>
            <input
              class="vs-input vs-mono"
              aria-label={t("mcp.name")}
              placeholder="notion"
              value={form.name}
              spellcheck={false}
              autocomplete="off"
              onInput={(e) => change({ name: typedMcpName(e.currentTarget.value) })}
            />
          </Field>
          <Field label={t("mcp.type")}>
            <select
              class="vs-select"
              aria-label={t("mcp.type")}
              value={form.kind}
              onChange={(e) => change({ kind: e.currentTarget.value === "stdio" ? "stdio" : "http" })}
            >
              <option value="http">{t("mcp.http")}</option>
              <option value="stdio">{t("mcp.stdio")}</option>
            </select>
          </Field>
          {form.kind === "http" ? (
            <>
              <Field label={t("mcp.url")}>
                <input
                  class="vs-input vs-mono"
                  aria-label={t("mcp.url")}
                  placeholder="https://example.com/mcp"
                  value={form.url}
                  spellcheck={false}
                  onInput={(e) => change({ url: e.currentTarget.value })}
                />
              </Field>
              <Field label={t("mcp.token")} hint={form.tokenSaved ? t("mcp.tokenSaved") : t("mcp.optional")}>
                <input
                  class="vs-input vs-mono"
                  type="password"
                  autocomplete="off"
                  aria-label={t("mcp.token")}
                  value={form.token}
                  onInput={(e) => change({ token: e.currentTarget.value })}
                />
              </Field>
            </>
          ) : (
            <>
              <Field label={t("mcp.command")}>
                <input
                  class="vs-input vs-mono"
                  aria-label={t("mcp.command")}
                  placeholder="npx"
                  value={form.command}
                  spellcheck={false}
                  onInput={(e) => change({ command: e.currentTarget.value })}
                />
              </Field>
              <Field label={t("mcp.args")} hint={t("mcp.argsHint")}>
                <input
                  class="vs-input vs-mono"
                  aria-label={t("mcp.args")}
                  placeholder={'-y @modelcontextprotocol/server-filesystem "/home/me/My Notes"'}
                  value={form.argsLine}
                  spellcheck={false}
                  onInput={(e) => change({ argsLine: e.currentTarget.value })}
                />
              </Field>
              <p class="vs-hint vs-warning">{t("mcp.stdioWarning")}</p>
            </>
          )}
          <div class="vs-row">
            <button type="button" class="vs-btn-ghost" onClick={() => setForm(null)}>
              {t("memory.cancel")}
            </button>
            <button type="submit" class="btn-primary" disabled={saving || !canSave(form)}>
              {saving && <Spinner />}
              {t("mcp.save")}
            </button>
          </div>
        </form>
      )}
      {servers.length === 0 && !form && <EmptyState scene="deploy" size="sm" title={t("mcp.empty")} />}
      {servers.length > 0 && (
        <ul class="vs-mcp-list">
          {servers.map((s) => (
            <li key={s.name} class="vs-mcp-row" data-server={s.name}>
              <span class="vs-mcp-icon" aria-hidden="true">
                {s.kind === "stdio" ? ">_" : "⇄"}
              </span>
              <div class="vs-mcp-main">
                <div>
                  <span class="vs-mono">{s.name}</span> <Badge>{s.kind === "stdio" ? t("mcp.stdio") : t("mcp.http")}</Badge>
                </div>
                <div class="vs-hint vs-mono">
                  {s.kind === "stdio" ? [s.command ?? "", joinArgs(s.args)].filter(Boolean).join(" ") : s.url}
                </div>
              </div>
              <div class="vs-mcp-actions">
                <button type="button" class="vs-btn-ghost" disabled={testing === s.name} onClick={() => void test(s)}>
                  {testing === s.name ? t("common.loading") : t("mcp.test")}
                </button>
                <Switch checked={s.enabled} label={t("mcp.enabled")} onChange={(on) => toggle(s, on)} />
                <button type="button" class="vs-btn-ghost" onClick={() => void edit(s)}>
                  {t("memory.edit")}
                </button>
                <button type="button" class="vs-btn-ghost" onClick={() => void remove(s)}>
                  {t("mcp.delete")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      <p class="vs-hint">{t("mcp.permissionNote")}</p>
    </Section>
  );
}

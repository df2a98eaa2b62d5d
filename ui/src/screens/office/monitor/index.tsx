// Progress: every task the agents worked on in a recent window, as bars on a time axis with
// one band per agent, live counters, a hover card and the detail of a selected task.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { commands } from "../../../api/client";
import { showError } from "../../../api/errors";
import { onAgentEvent, onMonitorUpdated } from "../../../api/events";
import type { Agent } from "../../../api/types";
import { AgentAvatar } from "../../../avatar/AgentAvatar";
import { useI18n } from "../../../i18n";
import { EmptyState } from "../../../illustrations/EmptyState";
import { useStore } from "../../../lib/store";
import { readStorage, STORAGE_KEYS, writeStorage } from "../../../lib/storage";
import { app, appStore } from "../../../state/app";
import { engineLogo, ServiceLogo, serviceName } from "./ServiceLogo";
import {
  agentState,
  assignLanes,
  axisTicks,
  BAND_INSET,
  bandHeight,
  barGeometry,
  endOf,
  formatDuration,
  isLive,
  LANE_PITCH,
  linkPath,
  progressChart,
  readWindow,
  WINDOWS,
  type MonitorTask,
  type TaskSample,
} from "./timeline";
import "./monitor.css";

const RELOAD_EVENTS = new Set(["speaker", "approval", "approvalResolved", "finished"]);

interface Timeline {
  now: number;
  tickSec: number;
  tasks: MonitorTask[];
}

const engines = (a: Agent | undefined): string[] => (Array.isArray(a?.priority) ? (a!.priority as string[]) : []);

function StatusChip({ status }: { status: string }) {
  const { t } = useI18n();
  const tone =
    status === "needs_you" ? "amber" : status === "running" ? "accent" : status === "done" ? "ok" : status === "error" ? "danger" : "neutral";
  return <span class={`mon-chip mon-chip-${tone}`}>{t(`monitor.status.${status}`)}</span>;
}

function Chart({ samples, toolCount }: { samples: TaskSample[]; toolCount: number }) {
  const { t, intlLocale } = useI18n();
  const shape = progressChart(samples);
  if (!shape) return <EmptyState scene="analytics" size="xs" title={t("monitor.noSamples")} />;
  const label = t("monitor.progressChart", { n: toolCount });
  const time = (ms: number) => new Date(ms).toLocaleTimeString(intlLocale, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return (
    <figure class="mon-chart">
      <svg viewBox="0 0 600 120" preserveAspectRatio="none" role="img" aria-label={label}>
        {shape.waiting.map((w, i) => (
          <rect key={i} class="mon-chart-wait" x={w.x} y={0} width={w.width} height={120} />
        ))}
        <line class="mon-chart-base" x1={0} y1={112} x2={600} y2={112} />
        <path class="mon-chart-line" d={shape.line} vector-effect="non-scaling-stroke" />
      </svg>
      <figcaption class="mon-chart-caption">
        <span>{time(samples[0]!.at)}</span>
        <span>{label}</span>
        <span>{time(samples[samples.length - 1]!.at)}</span>
      </figcaption>
    </figure>
  );
}

function Detail({ task, samples, agent, onClose }: { task: MonitorTask; samples: TaskSample[]; agent: Agent | undefined; onClose: () => void }) {
  const { t, intlLocale } = useI18n();
  const sessions = useStore(appStore, (s) => s.sessions);
  const gone = !sessions.some((s) => s.id === task.sessionId);
  const num = (n: number) => n.toLocaleString(intlLocale);
  const started = task.startedAt
    ? new Date(task.startedAt).toLocaleString(intlLocale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })
    : "-";
  const end = isLive(task) ? Date.now() : endOf(task, Date.now());
  return (
    <section class="mon-detail" data-task-detail={task.id}>
      <header class="mon-detail-head">
        {agent && <AgentAvatar agent={agent} size="row" />}
        <div class="mon-detail-title">
          <div class="mon-detail-name">
            <strong>{task.title}</strong> <StatusChip status={task.status} />
          </div>
          <div class="mon-faint">
            {agent?.name ?? t("monitor.deletedAgent")} · {t(`origin.${task.origin}`)}
          </div>
        </div>
        <button
          type="button"
          class="sk-btn"
          disabled={gone}
          title={gone ? t("monitor.sessionGone") : undefined}
          onClick={() => void app.openSession(task.sessionId)}
        >
          {t("monitor.openChat")}
        </button>
        <button type="button" class="sk-btn sk-btn-ghost" aria-label={t("monitor.close")} onClick={onClose}>
          ✕
        </button>
      </header>
      <dl class="mon-figures">
        <div><dt>{t("monitor.started")}</dt><dd>{started}</dd></div>
        <div><dt>{t("monitor.duration")}</dt><dd>{formatDuration(end - task.startedAt)}</dd></div>
        <div><dt>{t("monitor.tools")}</dt><dd>{num(task.toolCount)}</dd></div>
        <div><dt>{t("monitor.errors")}</dt><dd>{num(task.errorCount)}</dd></div>
        <div><dt>{t("monitor.tokens")}</dt><dd>{num(task.inputTokens + task.outputTokens)}</dd></div>
      </dl>
      {task.services.length > 0 && (
        <div class="mon-services">
          {task.services.map((s) => (
            <span key={s} class="mon-service-chip">
              <ServiceLogo slug={s} size={14} />
              {serviceName(s, t)}
            </span>
          ))}
        </div>
      )}
      <div class="mon-detail-cols">
        <div>
          <h3 class="mon-h3">{t("monitor.steps")}</h3>
          {task.waiting && <div class="mon-waiting">⚠ {t("monitor.waitingFor", { what: task.waiting })}</div>}
          {task.steps.length ? (
            <ol class="mon-steps">
              {task.steps.map((s, i) => (
                <li key={i}>
                  <span>{s}</span>
                </li>
              ))}
            </ol>
          ) : (
            <EmptyState scene="tasks" size="xs" title={t("monitor.noSteps")} />
          )}
          {task.note && <p class="mon-note">“{task.note}”</p>}
        </div>
        <div>
          <h3 class="mon-h3">{t("monitor.progress")}</h3>
          <Chart samples={samples} toolCount={task.toolCount} />
        </div>
      </div>
    </section>
  );
}

export function MonitorTimeline() {
  const { t } = useI18n();
  const agents = useStore(appStore, (s) => s.agents);
  const [windowMin, setWindowMin] = useState(() => readWindow(readStorage(STORAGE_KEYS.monitorWindow)));
  const [data, setData] = useState<Timeline>({ now: Date.now(), tickSec: 15, tasks: [] });
  const [now, setNow] = useState(Date.now());
  const [loads, setLoads] = useState(0);
  const [hover, setHover] = useState<{ id: string; x: number; y: number } | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [detail, setDetail] = useState<{ task: MonitorTask; samples: TaskSample[] } | null>(null);
  const [width, setWidth] = useState(0);
  const chartRef = useRef<HTMLDivElement>(null);
  const windowRef = useRef(windowMin);
  windowRef.current = windowMin;

  const load = async () => {
    try {
      const answer = (await commands.monitorTimeline(windowRef.current)) as Timeline;
      setData({ now: answer.now, tickSec: answer.tickSec || 15, tasks: answer.tasks ?? [] });
      setNow(answer.now);
      setLoads((n) => n + 1);
    } catch (e) {
      showError(e);
    }
  };

  useEffect(() => {
    void load();
  }, [windowMin]);

  useEffect(() => {
    const id = setInterval(() => void load(), data.tickSec * 1000);
    return () => clearInterval(id);
  }, [data.tickSec]);

  useEffect(() => {
    const clock = setInterval(() => setNow(Date.now()), 5000);
    let debounce: ReturnType<typeof setTimeout> | undefined;
    const soon = () => {
      clearTimeout(debounce);
      debounce = setTimeout(() => void load(), 300);
    };
    let alive = true;
    const offs: (() => void)[] = [];
    void onMonitorUpdated(() => soon()).then((off) => (alive ? offs.push(off) : off()));
    void onAgentEvent((env) => {
      if (RELOAD_EVENTS.has(env?.event?.type)) soon();
    }).then((off) => (alive ? offs.push(off) : off()));
    return () => {
      alive = false;
      clearInterval(clock);
      clearTimeout(debounce);
      offs.forEach((off) => off());
    };
  }, []);

  useEffect(() => {
    if (!selected) {
      setDetail(null);
      return;
    }
    let current = true;
    void commands
      .monitorTask(selected)
      .then((answer) => {
        const a = answer as { task: MonitorTask; samples: TaskSample[] };
        if (current) setDetail({ task: a.task, samples: a.samples ?? [] });
      })
      .catch((e: unknown) => current && showError(e));
    return () => {
      current = false;
    };
  }, [selected, loads]);

  useLayoutEffect(() => {
    const el = chartRef.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [agents.length]);

  const choose = (w: number) => {
    writeStorage(STORAGE_KEYS.monitorWindow, String(w));
    setWindowMin(w);
  };

  const from = now - windowMin * 60_000;
  const layout = useMemo(() => {
    let top = 0;
    return agents.map((a) => {
      const tasks = data.tasks.filter((x) => x.agentId === a.id);
      const { lanes, count } = assignLanes(tasks, now);
      const band = { agent: a, tasks, lanes, top, height: bandHeight(count) };
      top += band.height;
      return band;
    });
  }, [agents, data.tasks, now]);
  const chartHeight = layout.reduce((h, b) => h + b.height, 0);
  const bars = layout.flatMap((b) =>
    b.tasks.map((task) => ({ task, band: b, lane: b.lanes.get(task.id) ?? 0, geo: barGeometry(task, from, now) })),
  );
  const points = new Map(
    bars.map((b) => [
      b.task.id,
      { x0: (b.geo.left / 100) * width, x1: ((b.geo.left + b.geo.width) / 100) * width, y: b.band.top + BAND_INSET + b.lane * LANE_PITCH + 18 },
    ]),
  );
  const running = data.tasks.filter((x) => x.status === "running").length;
  const waiting = data.tasks.filter((x) => x.status === "needs_you").length;
  const hovered = hover ? data.tasks.find((x) => x.id === hover.id) : undefined;
  const agentOf = (id: string) => agents.find((a) => a.id === id);

  return (
    <section class="mon-page" data-monitor>
      <header class="mon-head">
        <div>
          <h2 class="vt-screen-head">{t("monitor.title")}</h2>
          <p class="mon-intro">{t("monitor.intro")}</p>
        </div>
        <div class="mon-range" role="radiogroup" aria-label={t("monitor.range")}>
          {WINDOWS.map((w) => (
            <button key={w} type="button" role="radio" aria-checked={w === windowMin} class={w === windowMin ? "mon-range-on" : ""} onClick={() => choose(w)}>
              {t(`monitor.window.m${w}`)}
            </button>
          ))}
        </div>
      </header>
      <div class="mon-card">
        <div class="mon-card-head">
          <span class="mon-card-title">{t("monitor.agents")}</span>
          <span class="mon-count">
            <span class={`mon-dot${running > 0 ? " mon-dot-pulse" : ""}`} />
            {t("monitor.runningCount", { n: running })}
          </span>
          <span class="mon-count">
            <span class="mon-dot mon-dot-amber" />
            {t("monitor.needCount", { n: waiting })}
          </span>
          <span class="mon-saved">{t("monitor.savedEvery", { n: data.tickSec })}</span>
        </div>
        {agents.length === 0 ? (
          <EmptyState scene="projects" size="sm" align="center" title={t("monitor.noAgents")} />
        ) : (
          <div class="mon-body">
            <div class="mon-agents">
              <div class="mon-axis-spacer" />
              {layout.map((b) => {
                const state = agentState(b.tasks);
                const logo = engineLogo(engines(b.agent));
                const first = engines(b.agent)[0];
                return (
                  <div key={b.agent.id} class="mon-agent" style={{ height: `${b.height}px` }} data-agent-band={b.agent.id}>
                    <span class="mon-avatar">
                      <AgentAvatar agent={b.agent} size="row" />
                      {logo && (
                        <span class="mon-engine-badge">
                          <ServiceLogo slug={logo} size={12} />
                        </span>
                      )}
                    </span>
                    <div class="mon-agent-text">
                      <div class="mon-agent-name">
                        {b.agent.name}
                        {state === "needs_you" && <span class="mon-chip mon-chip-amber">{t("monitor.status.needs_you")}</span>}
                        {state === "idle" && <span class="mon-chip mon-chip-neutral">{t("monitor.status.idle")}</span>}
                      </div>
                      <div class="mon-faint">{first ? t(`engine.${first}`) : ""}</div>
                    </div>
                  </div>
                );
              })}
            </div>
            <div class="mon-chart-area" ref={chartRef}>
              <div class="mon-axis">
                {axisTicks(windowMin).map((tick) => (
                  <span key={tick.minutesAgo} class="mon-tick" style={{ left: `${tick.position}%` }}>
                    {tick.label}
                  </span>
                ))}
                <span class="mon-tick mon-tick-now">{t("monitor.now")}</span>
              </div>
              <div class="mon-bands" style={{ height: `${chartHeight}px` }}>
                {axisTicks(windowMin).map((tick) => (
                  <span key={tick.minutesAgo} class="mon-grid" style={{ left: `${tick.position}%` }} />
                ))}
                {layout.slice(1).map((b) => (
                  <span key={b.agent.id} class="mon-band-line" style={{ top: `${b.top}px` }} />
                ))}
                {width > 0 && (
                  <svg class="mon-links" width={width} height={chartHeight}>
                    {bars.map((b) => {
                      const pred = b.task.afterTaskId ? points.get(b.task.afterTaskId) : undefined;
                      const self = points.get(b.task.id);
                      if (!pred || !self) return null;
                      return <path key={b.task.id} d={linkPath(pred, self)} />;
                    })}
                  </svg>
                )}
                {bars.map(({ task, band, lane, geo }) => {
                  const label = `${task.title} · ${t(`monitor.status.${task.status}`)}`;
                  return (
                    <button
                      key={task.id}
                      type="button"
                      class={`mon-bar mon-bar-${task.status}${geo.clipped ? " mon-bar-clipped" : ""}${selected === task.id ? " mon-bar-selected" : ""}`}
                      style={{ left: `${geo.left}%`, width: `${geo.width}%`, top: `${band.top + BAND_INSET + lane * LANE_PITCH}px` }}
                      aria-label={label}
                      data-task-id={task.id}
                      onMouseMove={(e) => setHover({ id: task.id, x: e.clientX, y: e.clientY })}
                      onMouseLeave={() => setHover(null)}
                      onFocus={(e) => {
                        const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
                        setHover({ id: task.id, x: r.left + r.width / 2, y: r.bottom });
                      }}
                      onBlur={() => setHover(null)}
                      onClick={() => setSelected((cur) => (cur === task.id ? null : task.id))}
                    >
                      {task.services.slice(0, 3).map((s) => (
                        <ServiceLogo key={s} slug={s} size={16} />
                      ))}
                      <span class="mon-bar-title">{task.title}</span>
                      {task.status === "needs_you" && <span class="mon-bar-badge">⚠ {t("monitor.status.needs_you")}</span>}
                    </button>
                  );
                })}
                {data.tasks.length === 0 && (
                  <div class="mon-empty">
                    <EmptyState scene="tasks" size="sm" align="center" title={t("monitor.noTasks")} />
                  </div>
                )}
              </div>
            </div>
          </div>
        )}
      </div>
      {data.tasks.length > 0 && !data.tasks.some(isLive) && <p class="mon-quiet">→ {t("monitor.allQuiet")}</p>}
      {hovered && hover && (
        <div
          class="mon-hover"
          style={{ left: `${Math.min(hover.x + 12, window.innerWidth - 300)}px`, top: `${Math.min(hover.y + 16, window.innerHeight - 160)}px` }}
        >
          <div class="mon-faint">
            {agentOf(hovered.agentId)?.name ?? t("monitor.deletedAgent")} · {t(`monitor.status.${hovered.status}`)} ·{" "}
            {formatDuration(endOf(hovered, now) - hovered.startedAt)}
          </div>
          <div class="mon-hover-title">{hovered.title}</div>
          {(() => {
            const items = hovered.waiting ? [t("monitor.waitingFor", { what: hovered.waiting })] : hovered.steps.slice(-3);
            if (items.length) return <ul>{items.map((s, i) => <li key={i}>{s}</li>)}</ul>;
            return hovered.note ? <p class="mon-hover-note">{hovered.note}</p> : null;
          })()}
        </div>
      )}
      {detail && selected === detail.task.id && (
        <Detail task={detail.task} samples={detail.samples} agent={agentOf(detail.task.agentId)} onClose={() => setSelected(null)} />
      )}
    </section>
  );
}

// The Markdown tree of an answer drawn as Preact elements. Nothing here builds HTML text:
// raw HTML of the answer is a node like any other and shows as the text it is.
import type { Nodes, PhrasingContent, RootContent, Table } from "mdast";
import { Component, type ComponentChildren, type JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useI18n } from "../../i18n";
import { openUrl } from "../../shell";
import { BlockCache, codeLanguage, diffLines, finishedBlocks, linkTarget, type Block } from "./markdown";

type Defs = ReadonlyMap<string, string>;

function openExternal(e: Event, url: string) {
  e.preventDefault();
  // The shell decides which addresses it opens; a refusal leaves nothing to do.
  openUrl(url).catch(() => {});
}

function ExternalLink({ url, children }: { url: string; children: ComponentChildren }) {
  return (
    <a href={url} title={url} rel="noreferrer" onClick={(e) => openExternal(e, url)}>
      {children}
    </a>
  );
}

const COPIED_MS = 1200;

export function CodeBlock({ lang, code }: { lang: string; code: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    navigator.clipboard.writeText(code).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };
  const diff = lang === "diff" || lang === "patch";
  return (
    <div class="md-code" data-lang={lang}>
      <div class="md-code-head">
        <span class="md-code-lang">{lang}</span>
        <button type="button" class="md-code-copy" onClick={copy} aria-label={copied ? t("chat.copied") : t("chat.copy")}>
          {copied ? "✓ " : ""}
          {copied ? t("chat.copied") : t("chat.copy")}
        </button>
      </div>
      <pre class="md-code-body">
        {diff ? (
          <code>
            {diffLines(code).map((l, i) => (
              <span key={i} class={`md-diff md-diff-${l.kind}`}>
                {l.text || "\u200b"}
              </span>
            ))}
          </code>
        ) : (
          <code>{code}</code>
        )}
      </pre>
    </div>
  );
}

function children(nodes: readonly Nodes[], defs: Defs): ComponentChildren {
  return nodes.map((n, i) => renderNode(n, defs, i));
}

function plainText(node: Nodes): string {
  if ("value" in node && typeof node.value === "string") return node.value;
  if (node.type === "image" || node.type === "imageReference") return node.alt ?? "";
  if ("children" in node) return (node.children as Nodes[]).map(plainText).join("");
  return "";
}

// A remote image in model text would be fetched as soon as it is shown, telling a third
// party that the answer was read (or carrying data out in its address): images are links.
function imageLink(url: string | null | undefined, alt: string, key: number) {
  const target = linkTarget(url);
  const label = alt || url || "";
  if (!target) return <span key={key}>{alt}</span>;
  return (
    <ExternalLink key={key} url={target}>
      {label}
    </ExternalLink>
  );
}

function tableBlock(node: Table, defs: Defs, key: number) {
  const align = node.align ?? [];
  const [head, ...rows] = node.children;
  const cells = (row: Table["children"][number], tag: "th" | "td") =>
    row.children.map((cell, i) => {
      const style = align[i] ? { textAlign: align[i]! } : undefined;
      return tag === "th" ? (
        <th key={i} style={style}>
          {children(cell.children, defs)}
        </th>
      ) : (
        <td key={i} style={style}>
          {children(cell.children, defs)}
        </td>
      );
    });
  return (
    <div key={key} class="md-table">
      <table>
        {head && (
          <thead>
            <tr>{cells(head, "th")}</tr>
          </thead>
        )}
        <tbody>
          {rows.map((r, i) => (
            <tr key={i}>{cells(r, "td")}</tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function renderNode(node: Nodes, defs: Defs, key: number): JSX.Element | string | null {
  switch (node.type) {
    case "root":
      return <>{children(node.children, defs)}</>;
    case "paragraph":
      return (
        <p key={key} dir="auto">
          {children(node.children, defs)}
        </p>
      );
    case "heading": {
      const Tag = `h${node.depth}` as "h1";
      return (
        <Tag key={key} class="md-h" dir="auto">
          {children(node.children, defs)}
        </Tag>
      );
    }
    case "text":
      return node.value;
    case "html":
      return node.value;
    case "strong":
      return <strong key={key}>{children(node.children, defs)}</strong>;
    case "emphasis":
      return <em key={key}>{children(node.children, defs)}</em>;
    case "delete":
      return (
        <del key={key} class="md-del">
          {children(node.children, defs)}
        </del>
      );
    case "inlineCode":
      return (
        <code key={key} class="md-inline">
          {node.value}
        </code>
      );
    case "break":
      return <br key={key} />;
    case "thematicBreak":
      return <hr key={key} />;
    case "blockquote":
      return (
        <blockquote key={key} dir="auto">
          {children(node.children, defs)}
        </blockquote>
      );
    case "list": {
      const task = node.children.some((li) => typeof li.checked === "boolean");
      const cls = task ? "md-tasks" : undefined;
      return node.ordered ? (
        <ol key={key} class={cls} start={node.start ?? 1}>
          {children(node.children, defs)}
        </ol>
      ) : (
        <ul key={key} class={cls}>
          {children(node.children, defs)}
        </ul>
      );
    }
    case "listItem": {
      // A tight list keeps its items' text inline, without paragraph margins.
      const items = node.spread
        ? children(node.children, defs)
        : node.children.map((c, i) => (c.type === "paragraph" ? <>{children(c.children, defs)}</> : renderNode(c, defs, i)));
      return (
        <li key={key} dir="auto">
          {typeof node.checked === "boolean" && (
            <input type="checkbox" checked={node.checked} disabled readOnly class="md-task" />
          )}
          {items}
        </li>
      );
    }
    case "code":
      return <CodeBlock key={key} lang={codeLanguage(node.lang)} code={node.value.replace(/\n$/, "")} />;
    case "link": {
      const target = linkTarget(node.url);
      if (!target) return <span key={key}>{children(node.children, defs)}</span>;
      return (
        <ExternalLink key={key} url={target}>
          {children(node.children, defs)}
        </ExternalLink>
      );
    }
    case "linkReference": {
      const target = linkTarget(defs.get(node.identifier));
      if (!target) return <span key={key}>{children(node.children, defs)}</span>;
      return (
        <ExternalLink key={key} url={target}>
          {children(node.children, defs)}
        </ExternalLink>
      );
    }
    case "image":
      return imageLink(node.url, node.alt ?? "", key);
    case "imageReference":
      return imageLink(defs.get(node.identifier), node.alt ?? "", key);
    case "footnoteReference":
      return (
        <sup key={key} class="md-fnref">
          [{node.label ?? node.identifier}]
        </sup>
      );
    case "footnoteDefinition":
      return (
        <div key={key} class="md-footnote">
          <sup>[{node.label ?? node.identifier}]</sup> {children(node.children, defs)}
        </div>
      );
    case "table":
      return tableBlock(node, defs, key);
    case "definition":
      return null;
    default:
      return plainText(node as Nodes);
  }
}

interface BlockProps {
  node: RootContent;
  defs: Defs;
}

// A block redraws only when its node or the definitions change: the stable blocks of a
// streaming answer keep their node objects from one frame to the next.
class MdBlock extends Component<BlockProps> {
  override shouldComponentUpdate(next: BlockProps) {
    return next.node !== this.props.node || next.defs !== this.props.defs;
  }
  override render() {
    return renderNode(this.props.node, this.props.defs, 0);
  }
}

function useDefinitions(blocks: readonly Block[]): Defs {
  const defsKey = blocks
    .filter((b) => b.node.type === "definition")
    .map((b) => (b.node.type === "definition" ? `${b.node.identifier}\u0000${b.node.url}` : ""))
    .join("\u0001");
  return useMemo(() => {
    const map = new Map<string, string>();
    for (const b of blocks) if (b.node.type === "definition") map.set(b.node.identifier, b.node.url);
    return map;
  }, [defsKey]);
}

interface ChunkProps {
  blocks: readonly Block[];
  defs: Defs;
}

// Blocks in runs of a fixed size, each redrawn only when one of its blocks changed: a frame
// of a long streaming answer then walks the runs, not every block.
class BlockChunk extends Component<ChunkProps> {
  override shouldComponentUpdate(next: ChunkProps) {
    const a = this.props.blocks;
    const b = next.blocks;
    return next.defs !== this.props.defs || a.length !== b.length || a.some((x, i) => x.node !== b[i]!.node);
  }
  override render() {
    return (
      <div class="md-chunk">
        {this.props.blocks.map((b) => (
          <MdBlock key={b.key} node={b.node} defs={this.props.defs} />
        ))}
      </div>
    );
  }
}

const CHUNK = 32;

function BlockList({ blocks }: { blocks: readonly Block[] }) {
  const defs = useDefinitions(blocks);
  const chunks = useMemo(() => {
    const out: Block[][] = [];
    for (let i = 0; i < blocks.length; i += CHUNK) out.push(blocks.slice(i, i + CHUNK));
    return out;
  }, [blocks]);
  return (
    <div class="md">
      {chunks.map((c, i) => (
        <BlockChunk key={i} blocks={c} defs={defs} />
      ))}
    </div>
  );
}

// A finished text: parsed once per text.
export function Markdown({ text }: { text: string }) {
  const blocks = useMemo(() => finishedBlocks(text), [text]);
  return <BlockList blocks={blocks} />;
}

// A text that grows while the answer streams: parsed at most once per animation frame, the
// stable blocks kept, and once more whole when streaming ends. The whole parse happens in
// the render that ends the stream, so the last partial parse is never painted after it.
export function StreamingMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const cache = useRef<BlockCache>();
  if (!cache.current) cache.current = new BlockCache();
  const latest = useRef(text);
  latest.current = text;
  const [partial, setPartial] = useState<Block[]>(() => (streaming ? cache.current!.update(text) : []));
  const finished = useMemo(() => (streaming ? null : cache.current!.final(text)), [streaming, text]);
  const frame = useRef(0);
  const parsedText = useRef(text);

  useEffect(() => {
    if (!streaming) {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
      return;
    }
    if (frame.current || parsedText.current === text) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      parsedText.current = latest.current;
      setPartial(cache.current!.update(latest.current));
    });
  }, [text, streaming]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // A new delta alone draws nothing: the list changes only when a frame has parsed.
  const blocks = finished ?? partial;
  return useMemo(() => <BlockList blocks={blocks} />, [blocks]);
}

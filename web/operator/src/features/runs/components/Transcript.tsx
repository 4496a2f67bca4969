import { StatusLight } from '@orvik/design';
import { memo } from 'react';
import { totalsOf, UsageLine } from '../../usage';
import { STOPPED_REASON } from '../api/runs';
import type { TranscriptItem } from '../hooks/transcript';

function oneLine(input: Record<string, unknown>): string {
  const command = input.command;
  if (typeof command === 'string') return command;
  const path = input.file_path ?? input.path;
  if (typeof path === 'string') return path;
  const text = JSON.stringify(input);
  return text === '{}' ? '' : text;
}

function ToolCall({ item }: { item: Extract<TranscriptItem, { kind: 'tool' }> }) {
  const summary = oneLine(item.input);
  return (
    <details className="transcript-tool">
      <summary>
        <span className="transcript-tool-name">{item.tool}</span>
        {summary ? <code className="transcript-tool-summary">{summary}</code> : null}
        {item.result === null ? (
          <StatusLight state="busy">waiting</StatusLight>
        ) : (
          <StatusLight state={item.result.ok ? 'ok' : 'failed'}>{item.result.ok ? 'done' : 'error'}</StatusLight>
        )}
      </summary>
      <pre className="transcript-json">{JSON.stringify(item.input, null, 2)}</pre>
      {item.result ? <pre className="transcript-output">{item.result.output}</pre> : null}
    </details>
  );
}

// Items never change once a later one exists, so only the last re-renders.
const TextBlock = memo(function TextBlock({ text }: { text: string }) {
  return <div className="transcript-block">{text}</div>;
});

const Item = memo(function Item({ item }: { item: Exclude<TranscriptItem, { kind: 'text' }> }) {
  switch (item.kind) {
    case 'user':
      return (
        <div className="transcript-user">
          <span className="visually-hidden">You: </span>
          {item.text}
        </div>
      );
    case 'tool':
      return <ToolCall item={item} />;
    case 'usage':
      return (
        <p className="transcript-usage">
          <span className="transcript-usage-label">Usage: </span>
          <UsageLine totals={totalsOf(item.usage)} />
        </p>
      );
    case 'complete':
      if (item.stopReason === STOPPED_REASON) {
        return (
          <p className="transcript-end transcript-stopped">
            <StatusLight state="idle">Stopped before the agent finished</StatusLight>
          </p>
        );
      }
      return (
        <p className="transcript-end">
          <StatusLight state="ok">Turn complete ({item.stopReason || 'no stop reason'})</StatusLight>
        </p>
      );
    case 'failed':
      return (
        <div className="transcript-failed" role="alert">
          <StatusLight state="failed">The agent failed with exit code {item.exitCode}</StatusLight>
          {item.stderrTail ? <pre className="transcript-output">{item.stderrTail}</pre> : null}
        </div>
      );
  }
});

type Group = { key: number; text: Array<{ key: number; text: string }> } | { key: number; item: Exclude<TranscriptItem, { kind: 'text' }> };

/** Blocks cut from one stretch of text show as one paragraph. */
function group(items: TranscriptItem[]): Group[] {
  const groups: Group[] = [];
  items.forEach((item, index) => {
    if (item.kind !== 'text') {
      groups.push({ key: index, item });
      return;
    }
    const last = groups[groups.length - 1];
    if (item.continues && last && 'text' in last) last.text.push({ key: index, text: item.text });
    else groups.push({ key: index, text: [{ key: index, text: item.text }] });
  });
  return groups;
}

/** A conversation: agent text as it streams, tool calls folded to one line, the end of each turn. */
export function Transcript({ items, label, busy }: { items: TranscriptItem[]; label: string; busy?: boolean }) {
  return (
    <div className="transcript" role="log" aria-label={label} aria-busy={busy || undefined}>
      {group(items).map((entry) =>
        'text' in entry ? (
          <div key={entry.key} className="transcript-text">
            {entry.text.map((block) => (
              <TextBlock key={block.key} text={block.text} />
            ))}
          </div>
        ) : (
          <Item key={entry.key} item={entry.item} />
        ),
      )}
    </div>
  );
}

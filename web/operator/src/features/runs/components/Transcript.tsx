import { StatusLight } from '@orvik/design';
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

function Item({ item }: { item: TranscriptItem }) {
  switch (item.kind) {
    case 'text':
      return <div className="transcript-text">{item.text}</div>;
    case 'user':
      return (
        <div className="transcript-user">
          <span className="visually-hidden">You: </span>
          {item.text}
        </div>
      );
    case 'tool':
      return <ToolCall item={item} />;
    case 'complete':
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
}

/** A conversation: agent text as it streams, tool calls folded to one line, the end of each turn. */
export function Transcript({ items, label, busy }: { items: TranscriptItem[]; label: string; busy?: boolean }) {
  return (
    <div className="transcript" role="log" aria-label={label} aria-busy={busy || undefined}>
      {items.map((item, index) => (
        <Item key={index} item={item} />
      ))}
    </div>
  );
}

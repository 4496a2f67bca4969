import { toUsageEvent, type UsageEvent } from '../../usage';
import { STOPPED_REASON, type RunEvent } from '../api/runs';

/**
 * What the transcript shows: streamed tokens merged into one text block per
 * stretch, each tool call with its result once it arrives, the run's end,
 * and the translator's own chat messages.
 */
export type TranscriptItem =
  /** `continues`: the same stretch of text as the item before, cut for size. */
  | { kind: 'text'; text: string; continues?: true }
  | { kind: 'user'; text: string }
  | {
      kind: 'tool';
      tool: string;
      input: Record<string, unknown>;
      result: { ok: boolean; output: string } | null;
    }
  | { kind: 'usage'; usage: UsageEvent }
  | { kind: 'complete'; stopReason: string }
  | { kind: 'failed'; exitCode: number; stderrTail: string };

/** `stopped`: ended by a stop request, which is not a failure. */
export type RunOutcome = 'none' | 'running' | 'complete' | 'stopped' | 'failed';

/**
 * A stretch of text grows in blocks of about this many characters, so a long
 * answer re-renders and re-lays out only its last block as tokens arrive. A
 * block ends after a line break once it is this long, after white space at
 * four times this, and anywhere at sixteen times.
 */
export const TEXT_BLOCK_CHARS = 2000;

// `lastChar` is the block's last character, known from the token that ended
// it: reading it from the block, a string grown by concatenation, would copy
// the whole block for every token.
function blockIsFull(text: string, lastChar: string): boolean {
  if (text.length < TEXT_BLOCK_CHARS) return false;
  if (lastChar === '\n') return true;
  if (text.length >= 4 * TEXT_BLOCK_CHARS && /\s/.test(lastChar)) return true;
  return text.length >= 16 * TEXT_BLOCK_CHARS;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Checks an event read from the stream or history; unknown shapes are skipped. */
export function toRunEvent(value: unknown): RunEvent | null {
  if (!isRecord(value)) return null;
  switch (value.type) {
    case 'token':
      return typeof value.text === 'string' ? { type: 'token', text: value.text } : null;
    case 'tool_use':
      return typeof value.tool === 'string'
        ? { type: 'tool_use', tool: value.tool, tool_input: isRecord(value.tool_input) ? value.tool_input : {} }
        : null;
    case 'tool_result':
      return {
        type: 'tool_result',
        tool: typeof value.tool === 'string' ? value.tool : '',
        ok: value.ok !== false,
        output: typeof value.output === 'string' ? value.output : '',
      };
    case 'usage':
      return toUsageEvent(value);
    case 'turn_complete':
      return { type: 'turn_complete', stop_reason: typeof value.stop_reason === 'string' ? value.stop_reason : '' };
    case 'turn_failed':
      return {
        type: 'turn_failed',
        exit_code: typeof value.exit_code === 'number' ? value.exit_code : -1,
        stderr_tail: typeof value.stderr_tail === 'string' ? value.stderr_tail : '',
      };
    default:
      return null;
  }
}

/**
 * Folds events into the items, copying only what changes, so a stream of
 * many events can be applied in batches. A result answers the oldest tool
 * call still waiting for one (results carry the call's id, calls do not).
 */
export function appendRunEvents(items: readonly TranscriptItem[], events: readonly RunEvent[]): TranscriptItem[] {
  const next = items.slice();
  // The last character of the last text block, once known in this batch.
  let lastChar: string | null = null;
  for (const event of events) {
    const last = next[next.length - 1];
    if (event.type !== 'token') lastChar = null;
    switch (event.type) {
      case 'token':
        if (last?.kind !== 'text') next.push({ kind: 'text', text: event.text });
        else if (blockIsFull(last.text, lastChar ?? last.text.slice(-1))) {
          next.push({ kind: 'text', text: event.text, continues: true });
        } else next[next.length - 1] = { ...last, text: last.text + event.text };
        if (event.text !== '') lastChar = event.text[event.text.length - 1]!;
        break;
      case 'tool_use':
        next.push({ kind: 'tool', tool: event.tool, input: event.tool_input, result: null });
        break;
      case 'tool_result': {
        const waiting = next.findIndex((item) => item.kind === 'tool' && item.result === null);
        const call = next[waiting];
        if (call?.kind === 'tool') {
          next[waiting] = { ...call, result: { ok: event.ok, output: event.output } };
        } else {
          next.push({ kind: 'tool', tool: event.tool, input: {}, result: { ok: event.ok, output: event.output } });
        }
        break;
      }
      case 'usage':
        next.push({ kind: 'usage', usage: event });
        break;
      case 'turn_complete':
        next.push({ kind: 'complete', stopReason: event.stop_reason });
        break;
      case 'turn_failed':
        next.push({ kind: 'failed', exitCode: event.exit_code, stderrTail: event.stderr_tail });
        break;
    }
  }
  return next;
}

/** How the latest turn in the items ended, if it has. */
export function outcomeOf(items: readonly TranscriptItem[]): RunOutcome {
  for (let index = items.length - 1; index >= 0; index--) {
    const item = items[index]!;
    if (item.kind === 'failed') return 'failed';
    if (item.kind === 'complete') return item.stopReason === STOPPED_REASON ? 'stopped' : 'complete';
    if (item.kind === 'user') return 'running';
  }
  return items.length > 0 ? 'running' : 'none';
}

// Reading Server-Sent Events from a fetch response body. Run streams are read
// this way rather than with EventSource: a run's stream is the answer to a
// POST, and EventSource reconnects when a stream ends, which would replay a
// finished run's transcript over and over.

export class SseDataError extends Error {
  readonly data: string;

  constructor(data: string, cause: unknown) {
    super(`An event stream frame did not hold JSON: ${data.slice(0, 200)}`);
    this.name = 'SseDataError';
    this.data = data;
    this.cause = cause;
  }
}

/** Receives a frame that carries an `event:` name, with its JSON value. */
export type NamedEventHandler = (name: string, data: unknown) => void;

/** One frame: `event` is null for an unnamed frame (or one named "message"). */
export interface SseFrame {
  event: string | null;
  data: unknown;
}

export interface SseParser {
  /** Feeds raw bytes; returns the JSON value of every unnamed frame they complete. */
  push(chunk: Uint8Array): unknown[];
  /** Feeds raw bytes; returns every frame they complete, named or not, in order. */
  pushFrames(chunk: Uint8Array): SseFrame[];
  /** The stream has ended: an unterminated last frame is dropped, as browsers do. */
  finish(): void;
}

/**
 * Frames are "data: <json>" lines ended by a blank line. Chunks may split a
 * frame, a line ending or a multi-byte character anywhere, so bytes are decoded
 * in streaming mode and only whole lines are interpreted. A frame may carry an
 * `event:` name; `push` leaves named frames out, so a reader that handles only
 * unnamed frames never sees them. Other fields, and comment lines, are ignored.
 */
export function createSseParser(): SseParser {
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let dataLines: string[] = [];
  let eventName = '';

  function takeLine(line: string, out: SseFrame[]): void {
    if (line === '') {
      const name = eventName;
      eventName = '';
      if (dataLines.length === 0) return;
      const data = dataLines.join('\n');
      dataLines = [];
      let value: unknown;
      try {
        value = JSON.parse(data);
      } catch (error) {
        throw new SseDataError(data, error);
      }
      out.push({ event: name === '' || name === 'message' ? null : name, data: value });
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon === -1 ? line : line.slice(0, colon);
    let value = colon === -1 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') eventName = value;
    else if (field === 'data') dataLines.push(value);
  }

  function pushFrames(chunk: Uint8Array): SseFrame[] {
    buffer += decoder.decode(chunk, { stream: true });
    const out: SseFrame[] = [];
    let start = 0;
    for (let i = 0; i < buffer.length; i++) {
      const ch = buffer[i];
      if (ch !== '\n' && ch !== '\r') continue;
      // A trailing "\r" may be the first half of "\r\n": wait for more.
      if (ch === '\r' && i === buffer.length - 1) break;
      takeLine(buffer.slice(start, i), out);
      if (ch === '\r' && buffer[i + 1] === '\n') i++;
      start = i + 1;
    }
    buffer = buffer.slice(start);
    return out;
  }

  return {
    pushFrames,
    push(chunk) {
      return pushFrames(chunk)
        .filter((frame) => frame.event === null)
        .map((frame) => frame.data);
    },
    finish() {
      decoder.decode();
      buffer = '';
      dataLines = [];
      eventName = '';
    },
  };
}

export type StreamEnd = 'terminal' | 'end' | 'aborted';

// A read can hold tens of thousands of events (a fast agent, a replay): after
// this long handing them over, the reader lets the page paint and answer
// input before it goes on with the same read.
const HANDOVER_BUDGET_MS = 8;
const CHECK_EVERY = 64;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface ReadEventStreamOptions<T> {
  onEvent: (event: T) => void;
  /** Reading stops right after an event for which this returns true. */
  isTerminal?: (event: T) => boolean;
  /** Named frames; without it they are skipped. */
  onNamedEvent?: NamedEventHandler;
  signal?: AbortSignal;
}

/**
 * Reads a response body to its end, its terminal event, or the abort of
 * `signal`, whichever comes first, and says which it was. The body is
 * cancelled when reading stops early, which closes the connection.
 */
export async function readEventStream<T>(
  body: ReadableStream<Uint8Array>,
  { onEvent, isTerminal, onNamedEvent, signal }: ReadEventStreamOptions<T>,
): Promise<StreamEnd> {
  const reader = body.getReader();
  const parser = createSseParser();
  const stop = () => {
    reader.cancel().catch(() => undefined);
  };
  if (signal?.aborted) {
    stop();
    return 'aborted';
  }
  signal?.addEventListener('abort', stop, { once: true });
  try {
    for (;;) {
      let result: ReadableStreamReadResult<Uint8Array>;
      try {
        result = await reader.read();
      } catch (error) {
        if (signal?.aborted) return 'aborted';
        throw error;
      }
      if (signal?.aborted) return 'aborted';
      if (result.done) {
        parser.finish();
        return 'end';
      }
      let sliceStart = performance.now();
      let handed = 0;
      for (const frame of parser.pushFrames(result.value)) {
        handed += 1;
        if (handed % CHECK_EVERY === 0 && performance.now() - sliceStart > HANDOVER_BUDGET_MS) {
          await yieldToPage();
          if (signal?.aborted) return 'aborted';
          sliceStart = performance.now();
        }
        if (frame.event !== null) {
          onNamedEvent?.(frame.event, frame.data);
          if (signal?.aborted) return 'aborted';
          continue;
        }
        const event = frame.data;
        onEvent(event as T);
        if (signal?.aborted) return 'aborted';
        if (isTerminal?.(event as T)) {
          stop();
          return 'terminal';
        }
      }
    }
  } catch (error) {
    stop();
    throw error;
  } finally {
    signal?.removeEventListener('abort', stop);
  }
}

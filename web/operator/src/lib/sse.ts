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

export interface SseParser {
  /** Feeds raw bytes; returns the JSON value of every frame they complete. */
  push(chunk: Uint8Array): unknown[];
  /** The stream has ended: an unterminated last frame is dropped, as browsers do. */
  finish(): void;
}

/**
 * Frames are "data: <json>" lines ended by a blank line. Chunks may split a
 * frame, a line ending or a multi-byte character anywhere, so bytes are decoded
 * in streaming mode and only whole lines are interpreted. Fields other than
 * data, and comment lines, are ignored.
 */
export function createSseParser(): SseParser {
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let dataLines: string[] = [];

  function takeLine(line: string, out: unknown[]): void {
    if (line === '') {
      if (dataLines.length === 0) return;
      const data = dataLines.join('\n');
      dataLines = [];
      try {
        out.push(JSON.parse(data));
      } catch (error) {
        throw new SseDataError(data, error);
      }
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon === -1 ? line : line.slice(0, colon);
    if (field !== 'data') return;
    let value = colon === -1 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    dataLines.push(value);
  }

  return {
    push(chunk) {
      buffer += decoder.decode(chunk, { stream: true });
      const out: unknown[] = [];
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
    },
    finish() {
      decoder.decode();
      buffer = '';
      dataLines = [];
    },
  };
}

export type StreamEnd = 'terminal' | 'end' | 'aborted';

export interface ReadEventStreamOptions<T> {
  onEvent: (event: T) => void;
  /** Reading stops right after an event for which this returns true. */
  isTerminal?: (event: T) => boolean;
  signal?: AbortSignal;
}

/**
 * Reads a response body to its end, its terminal event, or the abort of
 * `signal`, whichever comes first, and says which it was. The body is
 * cancelled when reading stops early, which closes the connection.
 */
export async function readEventStream<T>(
  body: ReadableStream<Uint8Array>,
  { onEvent, isTerminal, signal }: ReadEventStreamOptions<T>,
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
      for (const event of parser.push(result.value)) {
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

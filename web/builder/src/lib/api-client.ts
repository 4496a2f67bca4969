// The one way the front end talks to the builder: every request to /api goes
// through here, so error answers become the same readable ApiError everywhere.

export const API_PREFIX = '/api';

// The server refuses the calls of a page without its launch token; only a
// fresh address from the builder mends that.
export const ACCESS_DENIED_STATUS = 401;
export const ACCESS_DENIED_MESSAGE =
  'This page is not allowed to use the Orvik Workflow Builder. Open the address that the builder printed ' +
  'when it started (it ends in "?token=…"), or close the builder and start it again.';

/** A failed request; `status` is 0 when the server could not be reached. */
export class ApiError extends Error {
  readonly status: number;
  readonly detail: unknown;

  constructor(message: string, status: number, detail?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The readable text of a `detail` member: text, {message}, or validation entries. */
export function detailMessage(detail: unknown): string | null {
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    const parts = detail.map((item) => (isRecord(item) && typeof item.msg === 'string' ? item.msg : JSON.stringify(item)));
    return parts.length > 0 ? parts.join('; ') : null;
  }
  if (isRecord(detail) && typeof detail.message === 'string') return detail.message;
  return null;
}

export async function apiRequest<T>(path: string, init: RequestInit = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`${API_PREFIX}${path}`, {
      ...init,
      headers: { Accept: 'application/json', ...(init.body ? { 'Content-Type': 'application/json' } : {}), ...init.headers },
    });
  } catch {
    throw new ApiError('Cannot reach the builder server.', 0);
  }
  const text = await response.text();
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  if (response.status === ACCESS_DENIED_STATUS) {
    // The server's own words name a token the author never saw; say what to do instead.
    throw new ApiError(ACCESS_DENIED_MESSAGE, response.status);
  }
  if (!response.ok) {
    const detail = isRecord(body) ? body.detail : undefined;
    throw new ApiError(detailMessage(detail) ?? `Request failed (${response.status})`, response.status, detail);
  }
  return body as T;
}

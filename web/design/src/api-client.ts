// The one way a front end talks to its application: every request to /api
// goes through a client made here, so error answers become the same readable
// ApiError in both applications. Each application makes its client once
// (its own name in the messages) and imports only that.

export const API_PREFIX = '/api';

// The server refuses every call of a page that lacks its launch token. Nothing
// on the page can mend that; the user has to open the address the application
// printed, or start it again.
export const ACCESS_DENIED_STATUS = 401;

/** One entry of a request-validation answer (status 422). */
export interface ValidationIssue {
  loc: Array<string | number>;
  msg: string;
  type: string;
}

/**
 * A failed request. `status` is 0 when the server could not be reached at all.
 * `detail` keeps the raw `detail` member (text, object or validation array) and
 * `body` the whole parsed answer, for callers that act on their members (a pin
 * conflict's `pinned_projects`, a blocked gate's `actions`).
 */
export class ApiError extends Error {
  readonly status: number;
  readonly detail: unknown;
  readonly body: unknown;

  constructor(message: string, status: number, detail?: unknown, body?: unknown) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
    this.body = body;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isValidationIssue(value: unknown): value is ValidationIssue {
  return isRecord(value) && typeof value.msg === 'string';
}

function describeIssue(issue: ValidationIssue): string {
  const loc = Array.isArray(issue.loc) ? [...issue.loc] : [];
  // "body" only says where the member lives; the member's own name is what
  // the user recognises.
  if (loc[0] === 'body') loc.shift();
  return loc.length > 0 ? `${loc.join('.')}: ${issue.msg}` : issue.msg;
}

/** The readable text of a `detail` member, whatever its shape. */
export function detailMessage(detail: unknown): string | null {
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    const parts = detail.map((item) =>
      isValidationIssue(item) ? describeIssue(item) : JSON.stringify(item),
    );
    return parts.length > 0 ? parts.join('; ') : null;
  }
  if (isRecord(detail)) {
    if (typeof detail.message === 'string') return detail.message;
    if (typeof detail.msg === 'string') return detail.msg;
    return JSON.stringify(detail);
  }
  if (detail === undefined || detail === null) return null;
  return String(detail);
}

/** The message of anything thrown: an ApiError's readable text, or the error's own. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function statusLine(response: Response): string {
  const text = response.statusText ? ` ${response.statusText}` : '';
  return `The server answered ${response.status}${text}`;
}

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  /** Sent as JSON; the servers refuse bodies not declared application/json. */
  body?: unknown;
  signal?: AbortSignal;
  headers?: Record<string, string>;
}

export interface ApiClientOptions {
  /** Said when fetch itself fails, e.g. "Cannot reach the Orvik-Workflow server. Is it running?" */
  unreachableMessage: string;
  /** Shown instead of the server's words when it refuses the page's token. */
  accessDeniedMessage: string;
  /** An answer already on its way for a plain read of `path` (sent before the app ran), taken once. */
  takeEarlyResponse?: (path: string) => Promise<Response> | undefined;
}

type Listener = () => void;

function url(path: string): string {
  return path.startsWith(API_PREFIX) ? path : `${API_PREFIX}${path.startsWith('/') ? '' : '/'}${path}`;
}

/** Makes an application's client; its refusal state is shared by all its calls. */
export function createApiClient(options: ApiClientOptions) {
  let denied = false;
  const listeners = new Set<Listener>();

  function reportAccessDenied(): void {
    if (denied) return;
    denied = true;
    for (const listener of listeners) listener();
  }

  /** Builds the ApiError for a response that is not ok; reads its body. */
  async function errorFromResponse(response: Response): Promise<ApiError> {
    if (response.status === ACCESS_DENIED_STATUS) {
      // The server's own words name a token the user never saw; say what to do instead.
      reportAccessDenied();
      return new ApiError(options.accessDeniedMessage, response.status);
    }
    const text = await response.text().catch(() => '');
    let body: unknown = undefined;
    if (text) {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    const detail = isRecord(body) ? body.detail : undefined;
    const message = detailMessage(detail) ?? statusLine(response);
    return new ApiError(message, response.status, detail, body);
  }

  /** Sends a request and returns the response when it is ok; throws ApiError otherwise. */
  async function apiFetch(path: string, request: RequestOptions = {}): Promise<Response> {
    return send(path, request, (request.method ?? 'GET') === 'GET' && request.headers === undefined);
  }

  // `plainRead`: a read that an answer sent before the app ran may stand for.
  async function send(path: string, request: RequestOptions, plainRead: boolean): Promise<Response> {
    const headers: Record<string, string> = { Accept: 'application/json', ...request.headers };
    let body: string | undefined;
    if (request.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(request.body);
    }
    const early = plainRead ? options.takeEarlyResponse?.(path) : undefined;
    let response: Response;
    try {
      response = await (early ?? fetch(url(path), { method: request.method ?? 'GET', headers, body, signal: request.signal }));
    } catch (error) {
      if (request.signal?.aborted) throw error;
      throw new ApiError(options.unreachableMessage, 0, undefined, errorText(error));
    }
    if (!response.ok) throw await errorFromResponse(response);
    return response;
  }

  /** A JSON request; 204 and empty answers give undefined. */
  async function apiRequest<T>(path: string, request: RequestOptions = {}): Promise<T> {
    const response = await apiFetch(path, request);
    const text = await response.text();
    if (!text) return undefined as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      throw new ApiError(`${statusLine(response)} with a body that is not JSON`, response.status, undefined, text);
    }
  }

  /** A text answer (a project file), unchanged. */
  async function apiText(path: string, signal?: AbortSignal): Promise<string> {
    const response = await send(path, { signal, headers: { Accept: 'text/markdown, text/plain, */*' } }, true);
    return response.text();
  }

  return {
    apiFetch,
    apiRequest,
    apiText,
    errorFromResponse,
    api: {
      get: <T>(path: string, signal?: AbortSignal) => apiRequest<T>(path, { signal }),
      post: <T>(path: string, body?: unknown, signal?: AbortSignal) =>
        apiRequest<T>(path, { method: 'POST', body, signal }),
      put: <T>(path: string, body?: unknown, signal?: AbortSignal) =>
        apiRequest<T>(path, { method: 'PUT', body, signal }),
      patch: <T>(path: string, body?: unknown, signal?: AbortSignal) =>
        apiRequest<T>(path, { method: 'PATCH', body, signal }),
      delete: <T>(path: string, signal?: AbortSignal) => apiRequest<T>(path, { method: 'DELETE', signal }),
    },
    accessDenied: {
      report: reportAccessDenied,
      isDenied: () => denied,
      subscribe(listener: Listener): () => void {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      /** For tests: the page as freshly loaded. */
      reset(): void {
        denied = false;
      },
    },
  };
}

export type ApiClient = ReturnType<typeof createApiClient>;

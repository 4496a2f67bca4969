// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { ApiError, createApiClient } from './api-client';

const ACCESS_DENIED_MESSAGE =
  'This page is not allowed to use Orvik-Workflow. Open the address that Orvik-Workflow printed when it started.';
const { api, accessDenied } = createApiClient({
  unreachableMessage: 'Cannot reach the Orvik-Workflow server. Is it running?',
  accessDeniedMessage: ACCESS_DENIED_MESSAGE,
});

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

async function failureOf(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError);
    return error as ApiError;
  }
  throw new Error('the request did not fail');
}

describe('api client error answers', () => {
  it.each([
    {
      why: 'a text detail is the message itself',
      status: 409,
      body: { detail: 'Onboarding not complete' },
      message: 'Onboarding not complete',
    },
    {
      why: 'an object detail gives its message member',
      status: 409,
      body: { detail: { message: "Version 'v2' is pinned by projects", pinned_projects: ['acme'] } },
      message: "Version 'v2' is pinned by projects",
    },
    {
      why: 'a validation array names each member and its problem',
      status: 422,
      body: {
        detail: [
          { loc: ['body', 'vault_root'], msg: 'Field required', type: 'missing' },
          { loc: ['body', 'inputs', 0], msg: 'Input should be a valid string', type: 'string_type' },
        ],
      },
      message: 'vault_root: Field required; inputs.0: Input should be a valid string',
    },
    {
      why: 'an answer without detail falls back to the status line',
      status: 500,
      body: '',
      message: 'The server answered 500',
    },
  ])('$why', async ({ status, body, message }) => {
    const response =
      typeof body === 'string' ? new Response(body, { status }) : jsonResponse(status, body);
    vi.stubGlobal('fetch', vi.fn(async () => response));

    const error = await failureOf(api.get('/anything'));

    expect(error.message).toBe(message);
    expect(error.status).toBe(status);
  });

  it('keeps the raw detail object for callers that need its other members', async () => {
    const detail = { message: 'in use', pinned_projects: ['acme', 'globex'] };
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(409, { detail })));

    const error = await failureOf(api.put('/workflows/w/versions/v1', {}));

    expect(error.detail).toEqual(detail);
  });

  it('turns a refused token into what the translator can do, and reports it to the page', async () => {
    accessDenied.reset();
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse(401, { detail: 'Missing or wrong access token' })));

    const error = await failureOf(api.get('/projects'));

    expect(error.status).toBe(401);
    expect(error.message).toBe(ACCESS_DENIED_MESSAGE);
    expect(error.message).toMatch(/open the address that Orvik-Workflow printed/i);
    expect(accessDenied.isDenied()).toBe(true);
    accessDenied.reset();
  });

  it('says the server cannot be reached when fetch itself fails', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));

    const error = await failureOf(api.get('/onboarding/status'));

    expect(error.status).toBe(0);
    expect(error.message).toMatch(/cannot reach the Orvik-Workflow server/i);
  });

  it('sends bodies as declared JSON under /api', async () => {
    const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);

    const result = await api.put('/settings', { model: 'opus' });

    expect(result).toBeUndefined();
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/api/settings');
    expect(init?.method).toBe('PUT');
    expect(new Headers(init?.headers).get('Content-Type')).toBe('application/json');
    expect(init?.body).toBe('{"model":"opus"}');
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { dropEarlyScreenResponses, EARLY_REQUESTS_KEY, earlyPaths, takeEarlyResponse } from './early-paths';

describe('requests sent before the bundle runs', () => {
  it.each([
    { hash: '', configured: true, paths: ['/onboarding/status', '/projects'] },
    { hash: '#/', configured: true, paths: ['/onboarding/status', '/projects'] },
    { hash: '#/', configured: false, paths: ['/onboarding/status'] },
    { hash: '#/projects/acme', configured: true, paths: ['/onboarding/status', '/projects/acme'] },
    { hash: '#/projects/acme/events', configured: true, paths: ['/onboarding/status', '/projects/acme'] },
    {
      hash: '#/projects/acme/files',
      configured: true,
      paths: ['/onboarding/status', '/projects/acme', '/projects/acme/comments', '/projects/acme/files'],
    },
    {
      hash: '#/projects/a%20b/files/notes%20one.md?line=3',
      configured: true,
      paths: ['/onboarding/status', '/projects/a%20b', '/projects/a%20b/comments', '/projects/a%20b/files/notes%20one.md'],
    },
    // Decoded as the router hands it to the screen, then encoded again as the client does.
    {
      hash: "#/projects/it's/files/a(1).md",
      configured: true,
      paths: ['/onboarding/status', "/projects/it's", "/projects/it's/comments", "/projects/it's/files/a(1).md"],
    },
    { hash: '#/projects/bad%E0/files', configured: true, paths: ['/onboarding/status'] },
    { hash: '#/projects/acme/files', configured: false, paths: ['/onboarding/status'] },
    { hash: '#/settings', configured: true, paths: ['/onboarding/status'] },
    // A page never seen before (the window's new port each start) reads ahead as if configured.
    { hash: '#/', configured: null, paths: ['/onboarding/status', '/projects'] },
    { hash: '#/projects/acme', configured: null, paths: ['/onboarding/status', '/projects/acme'] },
  ])('the address "$hash" (configured when last seen: $configured) starts $paths', ({ hash, configured, paths }) => {
    expect(earlyPaths(hash, configured)).toEqual(paths);
  });

  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[EARLY_REQUESTS_KEY];
  });

  it('hands each early answer over once', () => {
    const answer = Promise.resolve(new Response('[]'));
    (window as unknown as Record<string, unknown>)[EARLY_REQUESTS_KEY] = { '/projects': answer };
    expect(takeEarlyResponse('/projects')).toBe(answer);
    expect(takeEarlyResponse('/projects')).toBeUndefined();
    expect(takeEarlyResponse('/settings')).toBeUndefined();
  });

  it('drops the screens\' answers for the wizard, keeping the setup status it still needs', () => {
    const status = Promise.resolve(new Response('{}'));
    (window as unknown as Record<string, unknown>)[EARLY_REQUESTS_KEY] = {
      '/onboarding/status': status,
      '/projects/acme': Promise.resolve(new Response('{}')),
      '/projects/acme/files': Promise.resolve(new Response('[]')),
    };
    dropEarlyScreenResponses();
    expect(takeEarlyResponse('/projects/acme')).toBeUndefined();
    expect(takeEarlyResponse('/projects/acme/files')).toBeUndefined();
    expect(takeEarlyResponse('/onboarding/status')).toBe(status);
  });
});

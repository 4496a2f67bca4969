import { afterEach, describe, expect, it } from 'vitest';
import { EARLY_REQUESTS_KEY, earlyPaths, takeEarlyResponse } from './early-paths';

describe('requests sent before the bundle runs', () => {
  it.each([
    { hash: '', paths: ['/onboarding/status', '/projects'] },
    { hash: '#/', paths: ['/onboarding/status', '/projects'] },
    { hash: '#/projects/acme', paths: ['/onboarding/status'] },
    { hash: '#/settings', paths: ['/onboarding/status'] },
  ])('the address "$hash" starts $paths', ({ hash, paths }) => {
    expect(earlyPaths(hash)).toEqual(paths);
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
});

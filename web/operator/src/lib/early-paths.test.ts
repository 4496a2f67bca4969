import { afterEach, describe, expect, it } from 'vitest';
import { dropEarlyResponse, EARLY_REQUESTS_KEY, earlyPaths, takeEarlyResponse } from './early-paths';

describe('requests sent before the bundle runs', () => {
  it.each([
    { hash: '', configured: true, paths: ['/onboarding/status', '/projects'] },
    { hash: '#/', configured: true, paths: ['/onboarding/status', '/projects'] },
    { hash: '#/', configured: false, paths: ['/onboarding/status'] },
    { hash: '#/projects/acme', configured: true, paths: ['/onboarding/status'] },
    { hash: '#/settings', configured: true, paths: ['/onboarding/status'] },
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

  it('gives nothing once dropped, so a later screen reads afresh', () => {
    (window as unknown as Record<string, unknown>)[EARLY_REQUESTS_KEY] = { '/projects': Promise.resolve(new Response('[]')) };
    dropEarlyResponse('/projects');
    expect(takeEarlyResponse('/projects')).toBeUndefined();
  });
});

// Which API reads the page sends before its bundle runs, by the screen the
// address opens; and the hand-over of their answers to the API client.

export const EARLY_REQUESTS_KEY = '__orvikEarlyRequests';

/** The reads every start makes, plus the dashboard's list when it opens on the dashboard. */
export function earlyPaths(hash: string): string[] {
  const paths = ['/onboarding/status'];
  if (hash === '' || hash === '#' || hash === '#/') paths.push('/projects');
  return paths;
}

/** The early answer for `path`, once; later calls send their own request. */
export function takeEarlyResponse(path: string): Promise<Response> | undefined {
  if (typeof window === 'undefined') return undefined;
  const started = (window as unknown as Record<string, Record<string, Promise<Response>> | undefined>)[EARLY_REQUESTS_KEY];
  const response = started?.[path];
  if (response) delete started[path];
  return response;
}

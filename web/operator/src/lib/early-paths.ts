// Which API reads the page sends before its bundle runs, by the screen the
// address opens; and the hand-over of their answers to the API client.

export const EARLY_REQUESTS_KEY = '__orvikEarlyRequests';

/** The page's memory of the last setup status: whether the operator was configured. */
export const CONFIGURED_KEY = 'orvik.configured';

/**
 * The reads every start makes, plus the dashboard's list when the page opens
 * on the dashboard of an operator it last saw configured (otherwise the
 * wizard comes first and the list would be read too soon).
 */
export function earlyPaths(hash: string, lastSeenConfigured: boolean): string[] {
  const paths = ['/onboarding/status'];
  if (lastSeenConfigured && (hash === '' || hash === '#' || hash === '#/')) paths.push('/projects');
  return paths;
}

/** Forgets the early answer for `path` if nobody took it: the screen it was for is not shown. */
export function dropEarlyResponse(path: string): void {
  void takeEarlyResponse(path)?.catch(() => undefined);
}

/** The early answer for `path`, once; later calls send their own request. */
export function takeEarlyResponse(path: string): Promise<Response> | undefined {
  if (typeof window === 'undefined') return undefined;
  const started = (window as unknown as Record<string, Record<string, Promise<Response>> | undefined>)[EARLY_REQUESTS_KEY];
  const response = started?.[path];
  if (response) delete started[path];
  return response;
}

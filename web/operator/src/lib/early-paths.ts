// Which API reads the page sends before its bundle runs, by the screen the
// address opens; and the hand-over of their answers to the API client.

export const EARLY_REQUESTS_KEY = '__orvikEarlyRequests';

/** The page's memory of the last setup status: whether the operator was configured. */
export const CONFIGURED_KEY = 'orvik.configured';

const STATUS_PATH = '/onboarding/status';

/** A segment of the address as the API client writes it again after the router decoded it. */
function reencoded(segment: string): string | null {
  try {
    return encodeURIComponent(decodeURIComponent(segment));
  } catch {
    return null;
  }
}

/**
 * The reads every start makes, plus the reads of the screen the address opens
 * (the dashboard's list, a project's detail, its file list with the comment
 * counts, or one file with them) unless the operator was last seen not
 * configured: then the wizard comes first and they would be read too soon.
 * Never seen at all (`null`) reads them too: the window opens the page on a new
 * port each start, where nothing is remembered, and an unconfigured operator
 * refuses such a read at once.
 */
export function earlyPaths(hash: string, lastSeenConfigured: boolean | null): string[] {
  const paths = [STATUS_PATH];
  if (lastSeenConfigured === false) return paths;
  if (hash === '' || hash === '#' || hash === '#/') {
    paths.push('/projects');
    return paths;
  }
  // "#/projects/<slug>/files/<name>?line=3" as ["", "projects", slug, "files", name].
  const segments = hash.slice(1).split('?')[0]!.split('/');
  const slug = segments[1] === 'projects' && segments[2] ? reencoded(segments[2]) : null;
  if (slug === null) return paths;
  const project = `/projects/${slug}`;
  paths.push(project);
  if (segments[3] !== 'files' || segments.length > 5) return paths;
  const name = segments[4] ? reencoded(segments[4]) : null;
  paths.push(`${project}/comments`, name === null ? `${project}/files` : `${project}/files/${name}`);
  return paths;
}

type EarlyRequests = Record<string, Promise<Response>>;

function earlyRequests(): EarlyRequests | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as Record<string, EarlyRequests | undefined>)[EARLY_REQUESTS_KEY];
}

/** Forgets the early answers of the screens nobody took: the wizard shows instead, and they would be stale after it. */
export function dropEarlyScreenResponses(): void {
  for (const path of Object.keys(earlyRequests() ?? {})) {
    if (path !== STATUS_PATH) void takeEarlyResponse(path)?.catch(() => undefined);
  }
}

/** The early answer for `path`, once; later calls send their own request. */
export function takeEarlyResponse(path: string): Promise<Response> | undefined {
  const started = earlyRequests();
  const response = started?.[path];
  if (response) delete started[path];
  return response;
}

// Screens by the page's hash (#/, #/setup, #/workflows/<id>), and the guard an
// editor with unsaved changes puts up: leaving then asks first, in the page
// and when the window closes.
import { Button, Dialog } from '@orvik/design';
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type AnchorHTMLAttributes,
  type MouseEvent,
  type ReactNode,
} from 'react';

export type Route = { screen: 'list' } | { screen: 'setup' } | { screen: 'editor'; workflowId: string };

export function parseRoute(hash: string): Route {
  const path = hash.replace(/^#/, '');
  if (path === '/setup') return { screen: 'setup' };
  const match = /^\/workflows\/([^/]+)$/.exec(path);
  if (match) return { screen: 'editor', workflowId: decodeURIComponent(match[1]!) };
  return { screen: 'list' };
}

export function routeHref(route: Route): string {
  if (route.screen === 'setup') return '#/setup';
  if (route.screen === 'editor') return `#/workflows/${encodeURIComponent(route.workflowId)}`;
  return '#/';
}

interface Navigation {
  route: Route;
  navigate: (route: Route) => void;
  /** While set, leaving the screen asks first; the text says what would be lost. */
  setLeaveGuard: (message: string | null) => void;
}

const NavigationContext = createContext<Navigation | null>(null);

export function useNavigation(): Navigation {
  const navigation = useContext(NavigationContext);
  if (!navigation) throw new Error('useNavigation outside NavigationProvider');
  return navigation;
}

export function NavigationProvider({ children }: { children: ReactNode }) {
  const [route, setRoute] = useState<Route>(() => parseRoute(window.location.hash));
  const [pending, setPending] = useState<Route | null>(null);
  const guard = useRef<string | null>(null);
  const [guardText, setGuardText] = useState<string | null>(null);
  // The hash the page shows on purpose; a change by the browser's back button
  // while guarded goes back to it until the author agrees.
  const shown = useRef(window.location.hash);

  const go = useCallback((next: Route) => {
    guard.current = null;
    setGuardText(null);
    const href = routeHref(next);
    shown.current = href;
    if (window.location.hash !== href) window.location.hash = href;
    setRoute(next);
  }, []);

  const navigate = useCallback(
    (next: Route) => {
      if (guard.current !== null) setPending(next);
      else go(next);
    },
    [go],
  );

  useEffect(() => {
    const onHashChange = () => {
      const next = parseRoute(window.location.hash);
      if (window.location.hash === shown.current) return;
      if (guard.current !== null) {
        window.location.hash = shown.current;
        setPending(next);
        return;
      }
      shown.current = window.location.hash;
      setRoute(next);
    };
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (guard.current === null) return;
      event.preventDefault();
      event.returnValue = guard.current;
    };
    window.addEventListener('hashchange', onHashChange);
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => {
      window.removeEventListener('hashchange', onHashChange);
      window.removeEventListener('beforeunload', onBeforeUnload);
    };
  }, []);

  const setLeaveGuard = useCallback((message: string | null) => {
    guard.current = message;
    setGuardText(message);
  }, []);

  const value = useMemo(() => ({ route, navigate, setLeaveGuard }), [route, navigate, setLeaveGuard]);
  return (
    <NavigationContext.Provider value={value}>
      {children}
      <Dialog
        open={pending !== null}
        onOpenChange={(open) => !open && setPending(null)}
        title="Leave without saving?"
        description={guardText ?? ''}
        initialFocus="content"
        actions={
          <>
            <Button onClick={() => setPending(null)}>Stay and keep editing</Button>
            <Button
              tone="danger"
              onClick={() => {
                const next = pending;
                setPending(null);
                if (next) go(next);
              }}
            >
              Leave and discard the changes
            </Button>
          </>
        }
      />
    </NavigationContext.Provider>
  );
}

/** A link to a screen that respects the leave guard. */
export function ScreenLink({
  to,
  children,
  ...rest
}: { to: Route; children: ReactNode } & Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href'>) {
  const { navigate } = useNavigation();
  return (
    <a
      href={routeHref(to)}
      onClick={(event: MouseEvent<HTMLAnchorElement>) => {
        if (event.metaKey || event.ctrlKey || event.shiftKey || event.button !== 0) return;
        event.preventDefault();
        navigate(to);
      }}
      {...rest}
    >
      {children}
    </a>
  );
}

import { Button, StatusLight } from '@orvik/design';
import type { ReactNode } from 'react';
import { NavLink, useNavigate } from 'react-router';
import { isActive, noteworthyChange } from '../hooks/live-runs';
import { notifyRunChange, useNotificationSetting } from '../hooks/notifications';
import { LiveRunsContext, useLiveRuns, useLiveRunsConnection } from '../hooks/use-live-runs';

/** Keeps the page's run list and tells the user, when they look elsewhere, what ended or waits. */
export function LiveRunsProvider({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const liveRuns = useLiveRunsConnection((previous, next) => {
    const change = noteworthyChange(previous, next);
    if (change) notifyRunChange(next, change, (slug) => navigate(`/projects/${encodeURIComponent(slug)}`));
  });
  return <LiveRunsContext.Provider value={liveRuns}>{children}</LiveRunsContext.Provider>;
}

/** An entry of the navigation list: the projects whose agent is busy now, the waiting ones marked. */
export function ActiveRunsNav() {
  const { runs } = useLiveRuns();
  const active = runs.filter(isActive);
  if (active.length === 0) return null;
  return (
    <li className="nav-runs">
      <h2 id="nav-runs-heading" className="nav-heading">
        Agent at work
      </h2>
      <ul className="nav-list" aria-labelledby="nav-runs-heading">
        {active.map((run) => (
          <li key={`${run.slug}-${run.started_at}`}>
            <NavLink to={`/projects/${encodeURIComponent(run.slug)}`} className="nav-run">
              <span className="nav-run-slug">{run.slug}</span>{' '}
              {run.state === 'waiting' ? (
                <StatusLight state="warn">waits for you</StatusLight>
              ) : (
                <StatusLight state="busy">{run.kind === 'chat' ? 'replying' : 'running'}</StatusLight>
              )}
            </NavLink>
          </li>
        ))}
      </ul>
    </li>
  );
}

/** Desktop notifications: offered once with a button, then said as they stand. */
export function NotificationSettingControl() {
  const [setting, ask] = useNotificationSetting();
  if (setting === 'unsupported') return null;
  if (setting === 'granted') return <div>Notifications on</div>;
  if (setting === 'denied') return <div title="Allow them in the browser's site settings">Notifications blocked</div>;
  return (
    <Button size="small" tone="quiet" onClick={ask} title="Tell me when a run ends or waits while I work elsewhere">
      Turn on notifications
    </Button>
  );
}

// Publishing the stored draft and the versions it has: the projects that pin
// each, overwriting one with the draft, deleting one. The server's own words
// say why a pinned version cannot go.
import { Banner, Button, Dialog, Panel } from '@orvik/design';
import { useCallback, useEffect, useState } from 'react';
import { ApiError, errorText } from '../../lib/api-client';
import { workflowsApi } from '../workflows/api';
import type { VersionRow } from './model';

type Ask =
  | { kind: 'overwrite'; version: string; pins: string[] | null }
  | { kind: 'delete'; version: string };

type Notice = { tone: 'ok' | 'info' | 'danger'; text: string };

/** What publishing answered, said plainly: a new version, or the draft was unchanged. */
export function publishNotice(version: string, before: VersionRow[]): string {
  return before.some((row) => row.version === version)
    ? `Nothing changed since ${version}: no new version was made.`
    : `Published as ${version}.`;
}

function pinsOf(error: unknown): string[] | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const detail = error.detail as { pinned_projects?: unknown } | undefined;
  return Array.isArray(detail?.pinned_projects) ? (detail.pinned_projects as string[]) : [];
}

export function VersionsPanel({ workflowId, unsaved }: { workflowId: string; unsaved: boolean }) {
  const [versions, setVersions] = useState<VersionRow[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [busy, setBusy] = useState(false);
  const [ask, setAsk] = useState<Ask | null>(null);

  const load = useCallback(async () => {
    try {
      const rows = await workflowsApi.versions(workflowId);
      setVersions(rows);
      setLoadError(null);
      return rows;
    } catch (error) {
      setLoadError(errorText(error));
      return null;
    }
  }, [workflowId]);

  useEffect(() => {
    void load();
  }, [load]);

  async function act(work: () => Promise<string>) {
    setBusy(true);
    setNotice(null);
    try {
      setNotice({ tone: 'ok', text: await work() });
    } catch (error) {
      setNotice({ tone: 'danger', text: errorText(error) });
    } finally {
      setBusy(false);
      await load();
    }
  }

  const publish = () =>
    act(async () => {
      const before = versions ?? (await workflowsApi.versions(workflowId));
      const { version } = await workflowsApi.publish(workflowId);
      return publishNotice(version, before);
    });

  async function overwrite(version: string, force: boolean) {
    setAsk(null);
    setBusy(true);
    setNotice(null);
    try {
      const answer = await workflowsApi.overwriteVersion(workflowId, version, force);
      setNotice({
        tone: 'ok',
        text:
          answer.pinned_projects.length > 0
            ? `${version} now holds the stored draft; ${answer.pinned_projects.join(', ')} pin it.`
            : `${version} now holds the stored draft.`,
      });
    } catch (error) {
      const pins = pinsOf(error);
      if (pins !== null && !force) setAsk({ kind: 'overwrite', version, pins });
      else setNotice({ tone: 'danger', text: errorText(error) });
    } finally {
      setBusy(false);
      await load();
    }
  }

  const remove = (version: string) => {
    setAsk(null);
    return act(async () => {
      await workflowsApi.deleteVersion(workflowId, version);
      return `${version} was deleted.`;
    });
  };

  return (
    <Panel
      title="Versions"
      actions={
        <Button tone="primary" onClick={publish} disabled={busy || unsaved} aria-describedby="publish-hint">
          Publish
        </Button>
      }
    >
      <p id="publish-hint" className="muted small">
        {unsaved
          ? 'Save first: publishing takes the stored draft.'
          : 'Publishing makes the stored draft the next numbered version projects can pin.'}
      </p>
      {notice ? (
        <Banner tone={notice.tone} role={notice.tone === 'danger' ? 'alert' : 'status'}>
          <p>{notice.text}</p>
        </Banner>
      ) : null}
      {loadError ? <p className="o-field-error">{loadError}</p> : null}
      {versions === null && !loadError ? <p role="status">Reading the versions…</p> : null}
      {versions !== null && versions.length === 0 ? <p className="muted">Not published yet.</p> : null}
      {versions !== null && versions.length > 0 ? (
        <ul className="versions" aria-label="Published versions">
          {[...versions].reverse().map((row) => (
            <li key={row.version} aria-label={row.version}>
              <div>
                <strong>{row.version}</strong>{' '}
                <span className="muted small">
                  {row.pin_count === 0
                    ? 'no project pins it'
                    : `pinned by ${row.pin_count} project${row.pin_count === 1 ? '' : 's'}: ${row.pinned_projects.join(', ')}`}
                </span>
              </div>
              <div className="row">
                <Button
                  size="small"
                  disabled={busy || unsaved}
                  onClick={() => setAsk({ kind: 'overwrite', version: row.version, pins: null })}
                >
                  Overwrite {row.version}
                </Button>
                <Button size="small" tone="danger" disabled={busy} onClick={() => setAsk({ kind: 'delete', version: row.version })}>
                  Delete {row.version}
                </Button>
              </div>
            </li>
          ))}
        </ul>
      ) : null}
      <Dialog
        open={ask?.kind === 'overwrite'}
        onOpenChange={(open) => !open && setAsk(null)}
        title={ask ? `Overwrite ${ask.version}?` : ''}
        description={
          ask?.kind === 'overwrite' && ask.pins
            ? `${ask.pins.join(', ')} pin ${ask.version}: their next stage runs will follow the changed version.`
            : 'The version takes the stored draft as it is now. Projects that pin it follow the change.'
        }
        initialFocus="content"
        actions={
          ask?.kind === 'overwrite' ? (
            <>
              <Button onClick={() => setAsk(null)}>Cancel</Button>
              <Button tone="danger" onClick={() => overwrite(ask.version, ask.pins !== null)}>
                {ask.pins ? `Overwrite ${ask.version} anyway` : `Overwrite ${ask.version}`}
              </Button>
            </>
          ) : null
        }
      />
      <Dialog
        open={ask?.kind === 'delete'}
        onOpenChange={(open) => !open && setAsk(null)}
        title={ask ? `Delete ${ask.version}?` : ''}
        description="The version's folder is removed; projects can no longer pin it. A version a project pins is kept."
        initialFocus="content"
        actions={
          ask?.kind === 'delete' ? (
            <>
              <Button onClick={() => setAsk(null)}>Cancel</Button>
              <Button tone="danger" onClick={() => remove(ask.version)}>
                Delete {ask.version}
              </Button>
            </>
          ) : null
        }
      />
    </Panel>
  );
}

// The setup wizard: the shared folder and the knowledge repository, each with
// its check's light, what it found, its error and hint; saving stores both and
// then asks the status again, so a wrong path shows as a failing check.
import { Banner, Button, StatusLight, TextField } from '@orvik/design';
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { errorText } from '../../lib/api-client';
import { setupApi, type Check, type SetupStatus } from './api';

function CheckRow({ title, check, checking }: { title: string; check: Check; checking: boolean }) {
  const state = checking ? 'busy' : check.ok ? 'ok' : 'failed';
  return (
    <li className="check" aria-label={title}>
      <strong>{title}</strong>{' '}
      <StatusLight state={state}>{checking ? 'checking' : check.ok ? 'passed' : 'failed'}</StatusLight>
      {check.resolved_value ? (
        <span className="check-detail">
          {' '}
          found <code>{check.resolved_value}</code>
        </span>
      ) : null}
      {!check.ok && check.error ? <span className="check-error">{check.error}</span> : null}
      {!check.ok && check.recovery_hint ? <span className="check-hint">{check.recovery_hint}</span> : null}
    </li>
  );
}

export function SetupScreen({
  onConfigured,
  onStatus,
}: {
  /** Offered once the shared folder passes. */
  onConfigured: () => void;
  onStatus: (status: SetupStatus) => void;
}) {
  const [status, setStatus] = useState<SetupStatus | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [sharedFolder, setSharedFolder] = useState('');
  const [knowledgeRepo, setKnowledgeRepo] = useState('');
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [savedOnce, setSavedOnce] = useState(false);

  const show = useCallback(
    (next: SetupStatus, prefill: boolean) => {
      setStatus(next);
      onStatus(next);
      if (!prefill) return;
      setSharedFolder(next.saved?.shared_folder ?? next.checks.shared_folder.resolved_value ?? '');
      setKnowledgeRepo(next.saved?.knowledge_repo ?? next.checks.knowledge_repo.resolved_value ?? '');
    },
    [onStatus],
  );

  const load = useCallback(() => {
    setLoadError(null);
    setupApi
      .status()
      .then((next) => show(next, true))
      .catch((error: unknown) => setLoadError(errorText(error)));
  }, [show]);

  useEffect(load, [load]);

  async function save(event: FormEvent) {
    event.preventDefault();
    setSaving(true);
    setSaveError(null);
    try {
      await setupApi.save(sharedFolder, knowledgeRepo);
      show(await setupApi.status(), false);
      setSavedOnce(true);
    } catch (error) {
      setSaveError(errorText(error));
    } finally {
      setSaving(false);
    }
  }

  return (
    <section className="screen" aria-labelledby="setup-heading">
      <h2 id="setup-heading">Setup</h2>
      {loadError ? (
        <Banner tone="danger" role="alert" actions={<Button onClick={load}>Try again</Button>}>
          <p>{loadError}</p>
        </Banner>
      ) : null}
      {!status && !loadError ? <p role="status">Asking the builder what it finds…</p> : null}
      {status ? (
        <>
          <p className="lead">
            {status.configured
              ? 'The builder is set up. Change a folder and save to check again.'
              : 'Not set up yet: tell the builder where your team shares its workflows.'}
          </p>
          <form className="o-panel stack" aria-label="Setup" onSubmit={save}>
            <ul className="checks" aria-label="Setup checks">
              <CheckRow title="Shared folder" check={status.checks.shared_folder} checking={saving} />
              <CheckRow title="Knowledge repository" check={status.checks.knowledge_repo} checking={saving} />
            </ul>
            <TextField
              label="Shared folder"
              hint={
                status.shared_folder_env
                  ? 'WORKFLOW_BUILDER_SHARED_FOLDER is set and wins over what you save here.'
                  : 'Your orvik-vault clone; workflows land in its workflows/ folder.'
              }
              value={sharedFolder}
              onChange={(event) => setSharedFolder(event.target.value)}
              required
              spellCheck={false}
              className="mono"
            />
            <TextField
              label="Knowledge repository folder"
              hint="Optional: only ingesting a playbook needs it."
              value={knowledgeRepo}
              onChange={(event) => setKnowledgeRepo(event.target.value)}
              spellCheck={false}
              className="mono"
            />
            {saveError ? (
              <Banner tone="danger" role="alert">
                <p>{saveError}</p>
              </Banner>
            ) : null}
            <div className="row">
              <Button tone="primary" type="submit" disabled={saving || sharedFolder.trim() === ''}>
                {saving ? 'Saving…' : 'Save and check'}
              </Button>
              {status.configured ? <Button onClick={onConfigured}>Go to the workflows</Button> : null}
            </div>
            {savedOnce && !saving ? (
              <p role="status" className="muted">
                Saved. {status.configured ? 'The shared folder passes.' : 'The shared folder still fails: see above.'}
              </p>
            ) : null}
          </form>
        </>
      ) : null}
    </section>
  );
}

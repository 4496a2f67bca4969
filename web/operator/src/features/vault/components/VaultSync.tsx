import { Button, StatusLight, type LightState } from '@orvik/design';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { ApiError } from '../../../lib/api-client';
import { syncVault, type SyncResult, type VaultStatus } from '../api/vault';
import { useVaultStatus, vaultKeys } from '../hooks/use-vault';
import './vault.css';

const RESULT_TEXT: Record<SyncResult, string> = {
  up_to_date: 'Already in step with the team.',
  pushed: 'Your changes were sent to the team.',
  pulled: "The team's changes arrived.",
  pulled_and_pushed: "The team's changes arrived and yours were sent.",
};

interface Outcome {
  tone: 'ok' | 'failed';
  text: string;
  files: string[];
  /** Where the sync left the branch: its news holds until the counts move on. */
  after?: { ahead: number; behind: number };
}

function lightOf(status: VaultStatus, busy: boolean): LightState {
  if (busy || status.syncing) return 'busy';
  return status.ahead > 0 || status.behind > 0 ? 'warn' : 'ok';
}

function conflictFiles(error: ApiError): string[] {
  const body = error.body as { conflicts?: unknown } | undefined;
  return Array.isArray(body?.conflicts) ? body.conflicts.filter((file): file is string => typeof file === 'string') : [];
}

/** The status area's view of the team vault: commits to send and to receive, and a Sync action. */
export function VaultSync() {
  const client = useQueryClient();
  const status = useVaultStatus();
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const data = status.data;
  // The server tells of a failed background commit or sync once: it stays
  // shown until the next sync.
  const told = data?.notice ?? null;
  useEffect(() => {
    if (told) setNotice(told);
  }, [told]);
  if (data?.repository !== true || !data.upstream) return null;

  const sync = async () => {
    setBusy(true);
    setOutcome(null);
    setNotice(null);
    try {
      const answer = await syncVault();
      const after = { ahead: answer.status.ahead, behind: answer.status.behind };
      setOutcome({ tone: 'ok', text: RESULT_TEXT[answer.result] ?? answer.result, files: [], after });
      // What arrived may be any project's.
      void client.invalidateQueries({ queryKey: ['projects'] });
    } catch (error) {
      if (error instanceof ApiError) setOutcome({ tone: 'failed', text: error.message, files: conflictFiles(error) });
      else setOutcome({ tone: 'failed', text: String(error), files: [] });
    } finally {
      setBusy(false);
      await client.invalidateQueries({ queryKey: vaultKeys.status });
    }
  };

  const syncing = busy || data.syncing;
  const current = outcome?.after === undefined || (outcome.after.ahead === data.ahead && outcome.after.behind === data.behind);
  const shown = current ? outcome : null;
  return (
    <section className="vault-sync" aria-label="Team vault">
      <StatusLight state={lightOf(data, busy)}>
        <span title={`Branch ${data.branch ?? '(none)'} against ${data.upstream}`}>
          {data.branch} ↑{data.ahead} ↓{data.behind}
        </span>
      </StatusLight>
      <span className="visually-hidden">
        {' '}
        ({data.ahead} to send, {data.behind} to receive)
      </span>
      <Button tone="quiet" size="small" onClick={() => void sync()} disabled={syncing}>
        {syncing ? 'Syncing…' : 'Sync'}
      </Button>
      <div role="status" className={shown?.tone === 'failed' || notice ? 'vault-sync-message vault-sync-failed' : 'vault-sync-message'}>
        {notice ? <p>{notice}</p> : null}
        {shown ? <p>{shown.text}</p> : null}
        {shown && shown.files.length > 0 ? (
          <ul aria-label="Files changed on both sides">
            {shown.files.map((file) => (
              <li key={file}>
                <code>{file}</code>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </section>
  );
}

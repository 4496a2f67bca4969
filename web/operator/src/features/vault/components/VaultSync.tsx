import { useCallback, useEffect, useState } from 'react';

import { ApiError } from '../../../lib/api-client';
import { fetchVaultStatus, syncVault, type VaultStatus } from '../api/vault';

/** The navigation's view of the team vault: ahead and behind, and a Sync action. */
export function VaultSync() {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(async () => {
    try {
      const next = await fetchVaultStatus();
      setStatus(next);
      if (next.notice) setMessage(next.notice);
    } catch {
      setStatus(null);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  if (status?.repository !== true || !status.upstream) return null;

  const sync = async () => {
    setBusy(true);
    setMessage(null);
    try {
      await syncVault();
    } catch (error) {
      setMessage(error instanceof ApiError ? error.message : String(error));
    } finally {
      setBusy(false);
      await refresh();
    }
  };

  return (
    <div className="vault-sync" aria-label="Team vault">
      <span>
        {status.branch} ↑{status.ahead} ↓{status.behind}
      </span>
      <button type="button" onClick={() => void sync()} disabled={busy || status.syncing}>
        {busy || status.syncing ? 'Syncing…' : 'Sync'}
      </button>
      {message && <p role="status">{message}</p>}
    </div>
  );
}

import { Button } from '@orvik/design';
import { useState } from 'react';
import { createNewVault, type NewVault } from '../api/demo';
import './demo.css';

/**
 * The wizard's vault step for a team without a vault: makes one in the
 * (empty or new) folder named in the field, then hands its path back.
 */
export function StartNewVault({ folder, onCreated }: { folder: string; onCreated: (vault: NewVault) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [made, setMade] = useState<NewVault | null>(null);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      const vault = await createNewVault(folder.trim());
      setMade(vault);
      onCreated(vault);
    } catch (caught) {
      setError(caught instanceof Error ? caught.message : String(caught));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="wizard-new-vault">
      <Button onClick={() => void create()} disabled={busy || folder.trim() === ''}>
        {busy ? 'Creating the vault…' : 'Start a new vault'}
      </Button>
      <span className="wizard-hint">
        {' '}
        in the folder above (empty or new): a starter workflow with a QA gate and a knowledge repository.
      </span>
      {error ? <p role="alert" className="wizard-error">{error}</p> : null}
      {made ? (
        <p role="status">
          New vault ready at <code>{made.vault_root}</code> with the workflow {made.workflow_ref}
          {made.git_repository ? ' and a git repository for the knowledge repository' : ''}. Save the settings to use
          it.
        </p>
      ) : null}
    </div>
  );
}

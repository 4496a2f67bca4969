import { Banner, Button, Panel, StatusLight, TextField } from '@orvik/design';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { errorText } from '../../../lib/api-client';
import { getSettings, saveSettings } from '../api/settings';

const settingsKey = ['settings'] as const;

type SaveState = { state: 'idle' } | { state: 'saving' } | { state: 'saved' } | { state: 'failed'; message: string };

function ModelForm({ saved }: { saved: string | null }) {
  const client = useQueryClient();
  const [model, setModel] = useState(saved ?? '');
  const [save, setSave] = useState<SaveState>({ state: 'idle' });
  useEffect(() => setModel(saved ?? ''), [saved]);
  const changed = model.trim() !== (saved ?? '');
  const submit = async () => {
    setSave({ state: 'saving' });
    try {
      const trimmed = model.trim();
      await saveSettings({ model: trimmed === '' ? null : trimmed });
      setSave({ state: 'saved' });
      await client.invalidateQueries({ queryKey: settingsKey });
    } catch (error) {
      setSave({ state: 'failed', message: errorText(error) });
    }
  };
  return (
    <form
      aria-label="Agent model"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <TextField
        label="Model"
        value={model}
        onChange={(event) => {
          setModel(event.target.value);
          if (save.state === 'saved') setSave({ state: 'idle' });
        }}
        placeholder="The agent's default model"
        hint="Passed to the agent on every later run, for example opus or sonnet. Leave it empty for the agent's default."
        error={save.state === 'failed' ? save.message : undefined}
        aside={save.state === 'saved' ? <StatusLight state="ok">saved</StatusLight> : undefined}
      />
      <Button type="submit" tone="primary" disabled={!changed || save.state === 'saving'}>
        {save.state === 'saving' ? 'Saving…' : 'Save model'}
      </Button>
    </form>
  );
}

/** The one setting of the operator, and the way back into the setup wizard. */
export function SettingsScreen({ onOpenSetup }: { onOpenSetup?: () => void }) {
  const settings = useQuery({ queryKey: settingsKey, queryFn: ({ signal }) => getSettings(signal) });
  return (
    <section aria-labelledby="settings-heading" className="screen">
      <h2 id="settings-heading">Settings</h2>
      <Panel title="Agent model">
        {settings.isPending ? <p role="status">Reading the settings…</p> : null}
        {settings.isError ? (
          <Banner
            tone="danger"
            role="alert"
            title="Could not read the settings"
            actions={<Button onClick={() => void settings.refetch()}>Try again</Button>}
          >
            <p>{settings.error.message}</p>
          </Banner>
        ) : null}
        {settings.isSuccess ? <ModelForm saved={settings.data.model} /> : null}
      </Panel>
      <Panel title="Setup">
        <p>
          The agent program, the vault folder, your display name and the knowledge repository are chosen in the setup
          wizard, which also checks them again.
        </p>
        <Link className="o-button" to="/setup" onClick={onOpenSetup}>
          Open the setup wizard
        </Link>
      </Panel>
    </section>
  );
}

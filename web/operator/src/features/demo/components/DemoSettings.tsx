import { Button, Dialog, Panel } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { getDemo, restartDemo } from '../api/demo';
import { DEMO_QUERY_KEY } from './DemoBanner';
import './demo.css';
import { reloadOnDashboard } from './reload';

/** The settings' way to throw the demo's changes away and begin again. */
export function DemoSettings() {
  const demo = useQuery({ queryKey: DEMO_QUERY_KEY, queryFn: ({ signal }) => getDemo(signal) });
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!demo.data?.active) return null;

  const restart = async () => {
    setBusy(true);
    setError(null);
    try {
      await restartDemo();
      reloadOnDashboard();
    } catch (caught) {
      setError(caught instanceof Error ? caught.message : String(caught));
      setBusy(false);
      setAsking(false);
    }
  };

  return (
    <div className="demo-settings">
      <Panel title="Demo">
        <p>The demo keeps what you did in it. Starting afresh brings back its sample projects as they were.</p>
        <Button onClick={() => setAsking(true)}>Start the demo afresh</Button>
        {error ? <p role="alert">{error}</p> : null}
        <Dialog
          open={asking}
          onOpenChange={busy ? undefined : setAsking}
          title="Start the demo afresh?"
          description="Every project, run and note made in the demo is removed, and the sample projects come back as they were. Your own vault is not touched."
          actions={
            <>
              <Button onClick={() => setAsking(false)} disabled={busy}>
                Keep the demo
              </Button>
              <Button tone="danger" onClick={() => void restart()} disabled={busy}>
                {busy ? 'Starting afresh…' : 'Start afresh'}
              </Button>
            </>
          }
        />
      </Panel>
    </div>
  );
}

import { Banner, Button } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { getDemo, leaveDemo } from '../api/demo';
import { reloadOnDashboard } from './reload';

export const DEMO_QUERY_KEY = ['demo'] as const;

/** Shown on every screen while the operator runs on the demo's vault. */
export function DemoBanner() {
  const demo = useQuery({ queryKey: DEMO_QUERY_KEY, queryFn: ({ signal }) => getDemo(signal) });
  const [leaving, setLeaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!demo.data?.active) return null;

  const leave = async () => {
    setLeaving(true);
    setError(null);
    try {
      await leaveDemo();
      reloadOnDashboard();
    } catch (caught) {
      setError(caught instanceof Error ? caught.message : String(caught));
      setLeaving(false);
    }
  };

  return (
    <Banner
      tone="info"
      role="status"
      aria-label="Demo"
      title="This is the demo"
      actions={
        <Button onClick={() => void leave()} disabled={leaving}>
          {leaving ? 'Leaving…' : 'Leave the demo'}
        </Button>
      }
    >
      <p>
        Sample projects and a stand-in agent that writes sample texts. Nothing here touches your own vault or
        settings: it all lives in <code>{demo.data.folder}</code>. Leave the demo to go back to your own setup;
        Setup starts the demo afresh.
      </p>
      {error ? <p role="alert">{error}</p> : null}
    </Banner>
  );
}

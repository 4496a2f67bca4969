import { Button } from '@orvik/design';
import { useState } from 'react';
import { startDemo } from '../api/demo';
import './demo.css';
import { reloadOnDashboard } from './reload';

/**
 * The wizard's way out for someone without the agent CLI: the demo, with
 * its own vault, settings and stand-in agent, in this same window.
 */
export function TryDemo() {
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const start = async () => {
    setStarting(true);
    setError(null);
    try {
      await startDemo();
      reloadOnDashboard();
    } catch (caught) {
      setError(caught instanceof Error ? caught.message : String(caught));
      setStarting(false);
    }
  };
  return (
    <div className="wizard-demo">
      <p>
        No agent CLI yet? Try the demo: sample projects, a stand-in agent and a workflow with a QA gate, kept
        apart from your own settings.
      </p>
      <Button tone="primary" onClick={() => void start()} disabled={starting}>
        {starting ? 'Starting the demo…' : 'Try the demo'}
      </Button>
      {error ? <p role="alert" className="wizard-error">{error}</p> : null}
    </div>
  );
}

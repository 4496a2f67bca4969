import { Banner } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { getStageHistory, type RunEvent } from '../api/runs';
import { appendRunEvents, toRunEvent } from '../hooks/transcript';
import { Transcript } from './Transcript';

/** The stage's earlier turns, from its history file. `version` changes when a run ends. */
export function HistoryPanel({ slug, stageId, version }: { slug: string; stageId: string; version: number }) {
  const history = useQuery({
    queryKey: ['history', slug, stageId, version],
    queryFn: ({ signal }) => getStageHistory(slug, stageId, signal),
  });
  const items = useMemo(
    () =>
      appendRunEvents(
        [],
        (history.data ?? []).map(toRunEvent).filter((event): event is RunEvent => event !== null),
      ),
    [history.data],
  );
  if (history.isPending) return <p role="status">Reading the history…</p>;
  if (history.isError) {
    return (
      <Banner tone="danger" title="Could not read the history">
        <p>{history.error.message}</p>
      </Banner>
    );
  }
  if (items.length === 0) return <p className="muted">No earlier turns at this stage.</p>;
  return <Transcript items={items} label="Earlier turns" />;
}

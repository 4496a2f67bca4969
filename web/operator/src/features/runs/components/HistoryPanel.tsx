import { Banner } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { getStageHistory, type RunEvent } from '../api/runs';
import { appendRunEvents, toRunEvent, type TranscriptItem } from '../hooks/transcript';
import { Transcript } from './Transcript';

// A long history (a turn of 100,000 events) is folded a slice per task, so
// the page keeps painting while it is read.
const SLICE = 2000;

function useFoldedHistory(lines: readonly unknown[] | undefined): TranscriptItem[] | null {
  const [folded, setFolded] = useState<{ from: readonly unknown[]; items: TranscriptItem[] } | null>(null);
  useEffect(() => {
    if (!lines) return;
    let cancelled = false;
    let index = 0;
    let items: TranscriptItem[] = [];
    const step = () => {
      if (cancelled) return;
      const events = lines
        .slice(index, index + SLICE)
        .map(toRunEvent)
        .filter((event): event is RunEvent => event !== null);
      items = appendRunEvents(items, events);
      index += SLICE;
      if (index < lines.length) setTimeout(step, 0);
      else setFolded({ from: lines, items });
    };
    step();
    return () => {
      cancelled = true;
    };
  }, [lines]);
  return folded && folded.from === lines ? folded.items : null;
}

/** The stage's earlier turns, from its history file. `version` changes when a run ends. */
export function HistoryPanel({ slug, stageId, version }: { slug: string; stageId: string; version: number }) {
  const history = useQuery({
    queryKey: ['history', slug, stageId, version],
    queryFn: ({ signal }) => getStageHistory(slug, stageId, signal),
  });
  const items = useFoldedHistory(history.data);
  if (history.isPending || (history.data && items === null)) return <p role="status">Reading the history…</p>;
  if (history.isError) {
    return (
      <Banner tone="danger" title="Could not read the history">
        <p>{history.error.message}</p>
      </Banner>
    );
  }
  if (!items || items.length === 0) return <p className="muted">No earlier turns at this stage.</p>;
  return <Transcript items={items} label="Earlier turns" />;
}

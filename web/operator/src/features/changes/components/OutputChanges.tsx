import { Banner, Button } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { errorText } from '../../../lib/api-client';
import { getStageDiff, type OutputChange } from '../api/changes';
import { changeCounts, lineDiff } from './line-diff';
import { LayoutChoice, LineDiffTable, useDiffLayout, type DiffLayout } from './LineDiffView';

function FileChanges({ change, layout }: { change: OutputChange; layout: DiffLayout }) {
  const lines = useMemo(() => lineDiff(change.before, change.now), [change.before, change.now]);
  const counts = changeCounts(lines);
  let summary: string;
  if (change.before === null && change.now === null) summary = 'not written yet';
  else if (change.before === null) summary = `new, ${counts.added} line${counts.added === 1 ? '' : 's'}`;
  else if (change.now === null) summary = 'removed by the run';
  else if (counts.added === 0 && counts.removed === 0) summary = 'unchanged by the run';
  else summary = `${counts.added} added, ${counts.removed} removed`;
  const changed = counts.added > 0 || counts.removed > 0;
  return (
    <section className="changes-file" aria-label={`Changes in ${change.file}`}>
      <h3>
        {change.file} <span className="muted">— {summary}</span>
      </h3>
      {changed ? <LineDiffTable lines={lines} layout={layout} label={`Lines of ${change.file}`} /> : null}
    </section>
  );
}

/** What the stage's latest run changed in its output files. */
export function OutputChanges({ slug, stageId }: { slug: string; stageId: string }) {
  const [layout, setLayout] = useDiffLayout();
  const diff = useQuery({
    queryKey: ['projects', slug, 'stage-diff', stageId],
    queryFn: ({ signal }) => getStageDiff(slug, signal),
    // Shown again once a run has ended: what it wrote is what counts.
    staleTime: 0,
    refetchOnMount: 'always',
  });
  if (diff.isPending) return <p role="status">Comparing the outputs…</p>;
  if (diff.isError) {
    return (
      <Banner tone="danger" title="The outputs could not be compared">
        <p>{errorText(diff.error)}</p>
      </Banner>
    );
  }
  if (diff.data.files.length === 0) return <p className="muted">This stage writes no output files.</p>;
  return (
    <div>
      <LayoutChoice layout={layout} onChange={setLayout} />
      {diff.data.files.map((change) => (
        <FileChanges key={change.file} change={change} layout={layout} />
      ))}
    </div>
  );
}

/** On a file's page: what the latest run of the current stage changed in it, when it is one of its outputs. */
export function OutputFileChanges({ slug, name }: { slug: string; name: string }) {
  const [layout, setLayout] = useDiffLayout();
  const [open, setOpen] = useState(false);
  const diff = useQuery({
    queryKey: ['projects', slug, 'stage-diff', 'file', name],
    queryFn: ({ signal }) => getStageDiff(slug, signal),
    staleTime: 0,
  });
  const change = diff.data?.files.find((entry) => entry.file === name);
  if (!change || (change.before === null && change.now === null)) return null;
  return (
    <div className="changes-for-file">
      <Button aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? 'Hide the changes of the latest run' : 'Compare with before the latest run'}
      </Button>
      {open ? (
        <>
          <LayoutChoice layout={layout} onChange={setLayout} />
          <FileChanges change={change} layout={layout} />
        </>
      ) : null}
    </div>
  );
}

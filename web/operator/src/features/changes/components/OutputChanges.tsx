import { Banner, Button } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { errorText } from '../../../lib/api-client';
import { getStageDiff, type OutputChange } from '../api/changes';
import { changeCounts, lineDiff, sideBySide, type DiffLine } from './line-diff';
import './changes.css';

export type DiffLayout = 'inline' | 'side-by-side';

const LAYOUT_KEY = 'orvik.diff-layout';

function rememberedLayout(): DiffLayout {
  try {
    return localStorage.getItem(LAYOUT_KEY) === 'side-by-side' ? 'side-by-side' : 'inline';
  } catch {
    return 'inline';
  }
}

/** The translator's choice of layout, kept for the next comparison. */
export function useDiffLayout(): [DiffLayout, (layout: DiffLayout) => void] {
  const [layout, setLayout] = useState<DiffLayout>(rememberedLayout);
  const choose = (next: DiffLayout) => {
    setLayout(next);
    try {
      localStorage.setItem(LAYOUT_KEY, next);
    } catch {
      // Without storage the choice lasts as long as the page.
    }
  };
  return [layout, choose];
}

const MARK = { same: ' ', added: '+', removed: '−' } as const;
const SPOKEN = { same: 'unchanged', added: 'added', removed: 'removed' } as const;

function InlineTable({ lines }: { lines: DiffLine[] }) {
  return (
    <table className="changes-table">
      <tbody>
        {lines.map((line, index) => (
          <tr key={index} className={line.kind === 'same' ? undefined : `changes-${line.kind}`}>
            <td className="changes-number">{line.before ?? ''}</td>
            <td className="changes-number">{line.now ?? ''}</td>
            <td className="changes-mark" aria-label={SPOKEN[line.kind]}>
              {MARK[line.kind]}
            </td>
            <td>{line.text}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function SideBySideTable({ lines }: { lines: DiffLine[] }) {
  const rows = useMemo(() => sideBySide(lines), [lines]);
  const cell = (line: DiffLine | null, side: 'before' | 'now') => {
    const tone = line && line.kind !== 'same' ? `changes-${line.kind}` : undefined;
    return (
      <>
        <td className={`changes-number ${tone ?? ''}`}>{line ? line[side] : ''}</td>
        <td className={tone} aria-label={line ? `${side === 'before' ? 'before' : 'now'}, ${SPOKEN[line.kind]}` : undefined}>
          {line ? line.text : ''}
        </td>
      </>
    );
  };
  return (
    <table className="changes-table">
      <colgroup>
        <col className="changes-number" />
        <col />
        <col className="changes-number" />
        <col />
      </colgroup>
      <thead>
        <tr>
          <th colSpan={2}>Before the run</th>
          <th colSpan={2}>Now</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((row, index) => (
          <tr key={index}>
            {cell(row.left, 'before')}
            {cell(row.right, 'now')}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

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
      {changed ? (
        <div className="changes-scroll" tabIndex={0} aria-label={`Lines of ${change.file}`}>
          {layout === 'inline' ? <InlineTable lines={lines} /> : <SideBySideTable lines={lines} />}
        </div>
      ) : null}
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

function LayoutChoice({ layout, onChange }: { layout: DiffLayout; onChange: (layout: DiffLayout) => void }) {
  const setLayout = onChange;
  return (
    <div className="button-row changes-layout" role="group" aria-label="Layout of the comparison">
      <Button
        tone="quiet"
        size="small"
        aria-pressed={layout === 'inline'}
        onClick={() => setLayout('inline')}
      >
        Inline
      </Button>
      <Button
        tone="quiet"
        size="small"
        aria-pressed={layout === 'side-by-side'}
        onClick={() => setLayout('side-by-side')}
      >
        Side by side
      </Button>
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

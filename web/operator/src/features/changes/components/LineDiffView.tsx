import { Button } from '@orvik/design';
import { useMemo, useState } from 'react';
import { sideBySide, type DiffLine } from './line-diff';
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

/** What the two sides of a side-by-side comparison are called. */
export interface DiffSides {
  before: string;
  now: string;
}

const RUN_SIDES: DiffSides = { before: 'Before the run', now: 'Now' };

function SideBySideTable({ lines, sides }: { lines: DiffLine[]; sides: DiffSides }) {
  const rows = useMemo(() => sideBySide(lines), [lines]);
  const cell = (line: DiffLine | null, side: 'before' | 'now') => {
    const tone = line && line.kind !== 'same' ? `changes-${line.kind}` : undefined;
    return (
      <>
        <td className={`changes-number ${tone ?? ''}`}>{line ? line[side] : ''}</td>
        <td className={tone} aria-label={line ? `${sides[side].toLowerCase()}, ${SPOKEN[line.kind]}` : undefined}>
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
          <th colSpan={2}>{sides.before}</th>
          <th colSpan={2}>{sides.now}</th>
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

/** The lines of one file, marked, in the chosen layout; scrolls on its own and takes focus for the keyboard. */
export function LineDiffTable({
  lines,
  layout,
  label,
  sides = RUN_SIDES,
}: {
  lines: DiffLine[];
  layout: DiffLayout;
  label: string;
  sides?: DiffSides;
}) {
  return (
    <div className="changes-scroll" tabIndex={0} aria-label={label}>
      {layout === 'inline' ? <InlineTable lines={lines} /> : <SideBySideTable lines={lines} sides={sides} />}
    </div>
  );
}

export function LayoutChoice({ layout, onChange }: { layout: DiffLayout; onChange: (layout: DiffLayout) => void }) {
  const setLayout = onChange;
  return (
    <div className="button-row changes-layout" role="group" aria-label="Layout of the comparison">
      <Button tone="quiet" size="small" aria-pressed={layout === 'inline'} onClick={() => setLayout('inline')}>
        Inline
      </Button>
      <Button tone="quiet" size="small" aria-pressed={layout === 'side-by-side'} onClick={() => setLayout('side-by-side')}>
        Side by side
      </Button>
    </div>
  );
}

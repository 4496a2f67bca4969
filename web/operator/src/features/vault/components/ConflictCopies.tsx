import { Banner, Button, Panel } from '@orvik/design';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useId, useMemo, useState } from 'react';
import { errorText } from '../../../lib/api-client';
import { changeCounts, LayoutChoice, lineDiff, LineDiffTable, useDiffLayout, type DiffSides } from '../../changes';
import { compareConflictCopy, resolveConflictCopy, type ConflictComparison } from '../api/vault';
import { useConflictCopies, vaultKeys } from '../hooks/use-vault';
import './vault.css';

const SIDES: DiffSides = { before: 'Original', now: 'Copy' };

/** Both versions as text: the lines where they differ, in the layout the translator chose. */
function TextComparison({ found }: { found: ConflictComparison }) {
  const [layout, setLayout] = useDiffLayout();
  const lines = useMemo(() => lineDiff(found.original_text, found.copy_text), [found.original_text, found.copy_text]);
  const counts = changeCounts(lines);
  return (
    <>
      <p>
        <strong>{found.original}</strong> against <strong>{found.name}</strong>:{' '}
        {counts.added === 0 && counts.removed === 0
          ? 'the same text.'
          : `the copy has ${counts.added} line${counts.added === 1 ? '' : 's'} the original lacks, and lacks ${counts.removed}.`}
      </p>
      <LayoutChoice layout={layout} onChange={setLayout} />
      <LineDiffTable lines={lines} layout={layout} label={`Lines of ${found.original} against the copy`} sides={SIDES} />
    </>
  );
}

function Comparison({ slug, name, onResolved }: { slug: string; name: string; onResolved: () => Promise<void> }) {
  const comparison = useQuery({
    queryKey: [...vaultKeys.copies(slug), name],
    queryFn: ({ signal }) => compareConflictCopy(slug, name, signal),
    staleTime: 0,
  });
  const [removeOther, setRemoveOther] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const checkbox = useId();

  if (comparison.isPending) return <p role="status">Reading both versions…</p>;
  if (comparison.isError) {
    return (
      <Banner tone="danger" role="alert" title="The copy could not be read">
        <p>{errorText(comparison.error)}</p>
      </Banner>
    );
  }
  const found: ConflictComparison = comparison.data;
  const keep = async (version: 'original' | 'copy') => {
    setBusy(true);
    setFailure(null);
    try {
      await resolveConflictCopy(slug, name, version, removeOther);
      await onResolved();
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="conflict-compare" aria-label={`Comparison of ${name}`} role="group">
      {found.original_text !== null && found.copy_text !== null ? (
        <TextComparison found={found} />
      ) : (
        <div className="conflict-versions">
          <div>
            <h3>Original: {found.original}</h3>
            <pre aria-label="Original" tabIndex={0}>
              {found.original_text ?? (found.original_exists ? '(not text)' : '(missing)')}
            </pre>
          </div>
          <div>
            <h3>Copy: {found.name}</h3>
            <pre aria-label="Copy" tabIndex={0}>
              {found.copy_text ?? '(not text)'}
            </pre>
          </div>
        </div>
      )}
      <p className="conflict-option">
        <input id={checkbox} type="checkbox" checked={removeOther} onChange={(event) => setRemoveOther(event.target.checked)} />
        <label htmlFor={checkbox}>Remove the version I do not keep</label>
      </p>
      <div className="button-row">
        <Button disabled={busy} onClick={() => void keep('original')}>
          Keep the original
        </Button>
        <Button disabled={busy} onClick={() => void keep('copy')}>
          Keep the copy
        </Button>
      </div>
      {failure ? (
        <Banner tone="danger" role="alert" title="Nothing was changed">
          <p>{failure}</p>
        </Banner>
      ) : null}
    </div>
  );
}

/** Copies a sync tool left in the project folder: compare one with its original and keep one. */
export function ConflictCopies({ slug }: { slug: string }) {
  const client = useQueryClient();
  const copies = useConflictCopies(slug);
  const [chosen, setChosen] = useState<string | null>(null);
  const list = Array.isArray(copies.data) ? copies.data : [];
  if (list.length === 0) return null;
  const resolved = async () => {
    setChosen(null);
    // The kept version is a change of the project: its timeline, detail and files.
    await client.invalidateQueries({ queryKey: ['projects', slug] });
  };
  return (
    <Panel title="Conflict copies">
      <p className="muted">A sync tool kept two versions of these files. Compare each with its original and keep one.</p>
      <ul className="conflict-list">
        {list.map((copy) => (
          <li key={copy.name}>
            <Button
              tone="quiet"
              size="small"
              aria-expanded={chosen === copy.name}
              onClick={() => setChosen(chosen === copy.name ? null : copy.name)}
            >
              {copy.name}
            </Button>{' '}
            <span className="muted">copy of {copy.original}</span>
          </li>
        ))}
      </ul>
      {chosen ? <Comparison key={chosen} slug={slug} name={chosen} onResolved={resolved} /> : null}
    </Panel>
  );
}

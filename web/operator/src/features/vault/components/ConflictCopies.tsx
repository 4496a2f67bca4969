import { useEffect, useState } from 'react';

import {
  compareConflictCopy,
  fetchConflictCopies,
  resolveConflictCopy,
  type ConflictComparison,
  type ConflictCopy,
} from '../api/vault';

/** Copies a sync tool left in the project folder: compare one with its original and keep one. */
export function ConflictCopies({ slug }: { slug: string }) {
  const [copies, setCopies] = useState<ConflictCopy[]>([]);
  const [comparison, setComparison] = useState<ConflictComparison | null>(null);
  const [removeOther, setRemoveOther] = useState(false);

  const load = () => {
    fetchConflictCopies(slug).then(
      (list) => setCopies(Array.isArray(list) ? list : []),
      () => setCopies([]),
    );
  };
  useEffect(load, [slug]);

  const keep = async (version: 'original' | 'copy') => {
    if (!comparison) return;
    await resolveConflictCopy(slug, comparison.name, version, removeOther);
    setComparison(null);
    load();
  };

  if (copies.length === 0) return null;
  return (
    <section aria-label="Conflict copies">
      <ul>
        {copies.map((copy) => (
          <li key={copy.name}>
            <button type="button" onClick={() => compareConflictCopy(slug, copy.name).then(setComparison)}>
              {copy.name}
            </button>{' '}
            copy of {copy.original}
          </li>
        ))}
      </ul>
      {comparison && (
        <div>
          <div className="timeline-diff">
            <pre aria-label="Original">{comparison.original_text ?? '(missing or not text)'}</pre>
            <pre aria-label="Copy">{comparison.copy_text ?? '(not text)'}</pre>
          </div>
          <label>
            <input type="checkbox" checked={removeOther} onChange={(event) => setRemoveOther(event.target.checked)} />
            Remove the version I do not keep
          </label>
          <button type="button" onClick={() => void keep('original')}>
            Keep the original
          </button>
          <button type="button" onClick={() => void keep('copy')}>
            Keep the copy
          </button>
        </div>
      )}
    </section>
  );
}

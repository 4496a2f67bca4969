import { useEffect, useState } from 'react';

import { fetchCommit, fetchTimeline, type CommitDetail, type TimelineEntry } from '../api/vault';

/** A project's commits, newest first; choosing one shows each file before and after. */
export function ProjectTimeline({ slug }: { slug: string }) {
  const [entries, setEntries] = useState<TimelineEntry[] | null>(null);
  const [chosen, setChosen] = useState<CommitDetail | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const abort = new AbortController();
    fetchTimeline(slug, abort.signal).then((list) => setEntries(Array.isArray(list) ? list : []), (failure: unknown) => {
      if (!abort.signal.aborted) setError(String(failure));
    });
    return () => abort.abort();
  }, [slug]);

  const open = (commit: string) => {
    fetchCommit(slug, commit).then(setChosen, (failure: unknown) => setError(String(failure)));
  };

  if (error) return <p role="alert">{error}</p>;
  if (!entries) return <p>Loading the timeline…</p>;
  if (entries.length === 0) return <p>No history yet: the vault is not in a git repository, or nothing was recorded.</p>;
  return (
    <section aria-label="Timeline">
      <ol>
        {entries.map((entry) => (
          <li key={entry.commit}>
            <button type="button" onClick={() => open(entry.commit)}>
              {entry.message.split('\n')[0]}
            </button>{' '}
            <span>
              {entry.author} · <time dateTime={entry.time}>{entry.time}</time>
            </span>
          </li>
        ))}
      </ol>
      {chosen && (
        <article aria-label={`Changes of ${chosen.commit.slice(0, 10)}`}>
          {chosen.files.map((file) => (
            <section key={file.path}>
              <h4>
                {file.path} ({file.status})
              </h4>
              <div className="timeline-diff">
                <pre aria-label="Before">{file.before ?? (file.binary ? '(not text)' : '')}</pre>
                <pre aria-label="After">{file.after ?? (file.binary ? '(not text)' : '')}</pre>
              </div>
            </section>
          ))}
        </article>
      )}
    </section>
  );
}

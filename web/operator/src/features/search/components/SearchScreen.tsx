import { Banner } from '@orvik/design';
import { useQuery } from '@tanstack/react-query';
import { Link, useSearchParams } from 'react-router';
import { errorText } from '../../../lib/api-client';
import { SEARCH_LIMIT, searchVault, type SearchHit } from '../api/search';
import { groupByProject, hitTarget, splitSnippet } from './search-results';
import './search.css';

function Snippet({ hit }: { hit: SearchHit }) {
  const { before, match, after } = splitSnippet(hit);
  return (
    <div className="search-snippet">
      {before}
      <mark>{match}</mark>
      {after}
    </div>
  );
}

/** Every project's hits for the query in the address, best first, grouped by project. */
export function SearchScreen() {
  const [params] = useSearchParams();
  const query = (params.get('q') ?? '').trim();
  const results = useQuery({
    queryKey: ['search', query],
    queryFn: ({ signal }) => searchVault(query, signal),
    enabled: query !== '',
  });
  return (
    <section className="screen" aria-labelledby="search-heading">
      <h2 id="search-heading">{query === '' ? 'Search' : `Search: “${query}”`}</h2>
      {query === '' ? (
        <p className="muted">Type in the search box on the left and press Enter. Client names, project files, notes and comments are searched.</p>
      ) : results.isPending ? (
        <p role="status">Searching every project…</p>
      ) : results.isError ? (
        <Banner tone="danger" role="alert" title="The search failed">
          <p>{errorText(results.error)}</p>
        </Banner>
      ) : results.data.length === 0 ? (
        <p role="status">Nothing found for “{query}”.</p>
      ) : (
        <>
          <p role="status" className="muted">
            {results.data.length === SEARCH_LIMIT
              ? `The first ${SEARCH_LIMIT} places found; refine the search to see others.`
              : `${results.data.length} place${results.data.length === 1 ? '' : 's'} found.`}
          </p>
          {groupByProject(results.data).map((group) => (
            <section key={group.slug} className="search-group" aria-label={`${group.client} (${group.slug})`}>
              <h3>
                <Link to={`/projects/${encodeURIComponent(group.slug)}`}>{group.client}</Link>{' '}
                <span className="muted">{group.slug}</span>
              </h3>
              <ul className="search-hits">
                {group.hits.map((hit) => (
                  <li key={`${hit.file}:${hit.line}`}>
                    <Link to={hitTarget(hit)}>
                      <span className="search-where">
                        {hit.file === 'index.md' ? 'Client name' : `${hit.file}, line ${hit.line}`}
                      </span>
                    </Link>
                    <Snippet hit={hit} />
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </>
      )}
    </section>
  );
}

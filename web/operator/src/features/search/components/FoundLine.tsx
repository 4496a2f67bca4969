import { Banner } from '@orvik/design';
import { useSearchParams } from 'react-router';
import { lineOf } from './search-results';
import './search.css';

/** When a search opened the file, the line it was found at, above the file. */
export function FoundLine({ text }: { text: string | undefined }) {
  const [params] = useSearchParams();
  const line = Number(params.get('line'));
  if (text === undefined || !params.has('line')) return null;
  const found = lineOf(text, line);
  if (found === null) return null;
  return (
    <Banner tone="info" role="status" title={`Found at line ${line}`}>
      <p className="found-line">{found}</p>
    </Banner>
  );
}

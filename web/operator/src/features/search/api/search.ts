import { api } from '../../../lib/api-client';

/** Where a search found its text: `match_start`/`match_end` count code points of `snippet`. */
export interface SearchHit {
  slug: string;
  client: string;
  file: string;
  line: number;
  snippet: string;
  match_start: number;
  match_end: number;
}

export const SEARCH_LIMIT = 200;

export const searchVault = (query: string, signal?: AbortSignal) =>
  api.get<SearchHit[]>(`/search?q=${encodeURIComponent(query)}&limit=${SEARCH_LIMIT}`, signal);

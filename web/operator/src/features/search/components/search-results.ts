import type { SearchHit } from '../api/search';

/** The hits of one project, in the order the server ranked them. */
export interface ProjectHits {
  slug: string;
  client: string;
  hits: SearchHit[];
}

/** Hits grouped by project; projects in the order of their best hit. */
export function groupByProject(hits: SearchHit[]): ProjectHits[] {
  const groups = new Map<string, ProjectHits>();
  for (const hit of hits) {
    let group = groups.get(hit.slug);
    if (!group) {
      group = { slug: hit.slug, client: hit.client, hits: [] };
      groups.set(hit.slug, group);
    }
    group.hits.push(hit);
  }
  return [...groups.values()];
}

/** The snippet cut around its match; offsets count code points, not UTF-16 units. */
export function splitSnippet(hit: SearchHit): { before: string; match: string; after: string } {
  const points = Array.from(hit.snippet);
  return {
    before: points.slice(0, hit.match_start).join(''),
    match: points.slice(hit.match_start, hit.match_end).join(''),
    after: points.slice(hit.match_end).join(''),
  };
}

/** Where a hit opens: the file at its line, or the project for a client name. */
export function hitTarget(hit: SearchHit): string {
  const project = `/projects/${encodeURIComponent(hit.slug)}`;
  if (hit.file === 'index.md') return project;
  return `${project}/files/${encodeURIComponent(hit.file)}?line=${hit.line}`;
}

/** The text of line `line` (from 1); null past the end. */
export function lineOf(text: string, line: number): string | null {
  if (!Number.isInteger(line) || line < 1) return null;
  const lines = text.split('\n');
  if (line > lines.length) return null;
  return (lines[line - 1] ?? '').replace(/\r$/, '');
}

import { describe, expect, it } from 'vitest';
import type { SearchHit } from '../api/search';
import { groupByProject, hitTarget, lineOf, splitSnippet } from './search-results';

const hit = (slug: string, file: string, line: number, snippet = 'x', start = 0, end = 1): SearchHit => ({
  slug,
  client: `Client ${slug}`,
  file,
  line,
  snippet,
  match_start: start,
  match_end: end,
});

describe('search results', () => {
  it('groups hits by project in the order of each project’s best hit', () => {
    const groups = groupByProject([hit('b', 'index.md', 3), hit('a', 'x.md', 1), hit('b', 'y.md', 9)]);
    expect(groups.map((group) => [group.slug, group.hits.map((entry) => entry.file)])).toEqual([
      ['b', ['index.md', 'y.md']],
      ['a', ['x.md']],
    ]);
  });

  it.each([
    ['plain text', 'the red fox', 4, 7, ['the ', 'red', ' fox']],
    ['characters beyond the basic plane', '😀 ärger 😀', 2, 7, ['😀 ', 'ärger', ' 😀']],
    ['a match at the end', 'abc', 1, 3, ['a', 'bc', '']],
  ])('cuts the snippet at code points: %s', (_name, snippet, start, end, parts) => {
    const split = splitSnippet(hit('a', 'x.md', 1, snippet, start, end));
    expect([split.before, split.match, split.after]).toEqual(parts);
  });

  it('opens a file at its line and a client name on its project', () => {
    expect(hitTarget(hit('acme brief', 'Brief v2.md', 12))).toBe('/projects/acme%20brief/files/Brief%20v2.md?line=12');
    expect(hitTarget(hit('acme', 'index.md', 3))).toBe('/projects/acme');
  });

  it.each([
    [1, 'one'],
    [2, 'two'],
    [3, ''],
    [4, null],
    [0, null],
  ])('finds line %d', (line, expected) => {
    expect(lineOf('one\r\ntwo\n', line)).toBe(expected);
  });
});

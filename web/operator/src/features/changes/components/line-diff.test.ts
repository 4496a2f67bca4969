import { describe, expect, it } from 'vitest';
import { changeCounts, lineDiff, sideBySide } from './line-diff';

const shown = (before: string | null, now: string | null) =>
  lineDiff(before, now).map((line) => `${{ same: ' ', added: '+', removed: '-' }[line.kind]}${line.text}`);

describe('lineDiff', () => {
  it.each([
    ['an added and a removed line', 'a\nold\nc\n', 'a\nc\nnew\n', [' a', '-old', ' c', '+new']],
    ['a file the run created', null, 'one\ntwo\n', ['+one', '+two']],
    ['a file the run removed', 'one\n', null, ['-one']],
    ['no final line feed', 'a\nb', 'a\nb\n', [' a', '-b', '+b']],
    ['nothing changed', 'same\n', 'same\n', [' same']],
    ['both absent', null, null, []],
  ])('%s', (_name, before, now, expected) => {
    expect(shown(before, now)).toEqual(expected);
  });

  it('numbers each side on its own', () => {
    const lines = lineDiff('a\nold\nc\n', 'a\nc\nnew\n');
    expect(lines.map((line) => [line.before, line.now])).toEqual([
      [1, 1],
      [2, null],
      [3, 2],
      [null, 3],
    ]);
    expect(changeCounts(lines)).toEqual({ added: 1, removed: 1 });
  });
});

describe('sideBySide', () => {
  it('pairs a run of removals with the additions that replaced it', () => {
    const rows = sideBySide(lineDiff('a\nx\ny\nz\n', 'a\nX\nz\n'));
    expect(rows.map((row) => [row.left?.text ?? null, row.right?.text ?? null])).toEqual([
      ['a', 'a'],
      ['x', 'X'],
      ['y', null],
      ['z', 'z'],
    ]);
  });
});

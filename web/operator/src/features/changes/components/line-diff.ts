import { diffLines } from 'diff';

/** One line of a comparison: kept, added by the run, or removed by it. */
export interface DiffLine {
  kind: 'same' | 'added' | 'removed';
  text: string;
  /** Line numbers in the text before and now; null on the side the line is absent from. */
  before: number | null;
  now: number | null;
}

function splitLines(value: string): string[] {
  const lines = value.split('\n');
  // A final line feed ends the last line; it starts no new one.
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** The lines of `before` and `now` in order, each marked; an absent text counts as empty. */
export function lineDiff(before: string | null, now: string | null): DiffLine[] {
  const rows: DiffLine[] = [];
  let beforeLine = 1;
  let nowLine = 1;
  for (const part of diffLines(before ?? '', now ?? '')) {
    for (const text of splitLines(part.value)) {
      if (part.added) rows.push({ kind: 'added', text, before: null, now: nowLine++ });
      else if (part.removed) rows.push({ kind: 'removed', text, before: beforeLine++, now: null });
      else rows.push({ kind: 'same', text, before: beforeLine++, now: nowLine++ });
    }
  }
  return rows;
}

/** A side-by-side row: the removed line on the left beside the added one that took its place. */
export interface SideBySideRow {
  left: DiffLine | null;
  right: DiffLine | null;
}

export function sideBySide(lines: DiffLine[]): SideBySideRow[] {
  const rows: SideBySideRow[] = [];
  let removed: DiffLine[] = [];
  let added: DiffLine[] = [];
  // A run of removals followed by a run of additions pairs up line by line.
  const flush = () => {
    for (let k = 0; k < Math.max(removed.length, added.length); k += 1) {
      rows.push({ left: removed[k] ?? null, right: added[k] ?? null });
    }
    removed = [];
    added = [];
  };
  for (const line of lines) {
    if (line.kind === 'same') {
      flush();
      rows.push({ left: line, right: line });
    } else if (line.kind === 'removed') {
      if (added.length > 0) flush();
      removed.push(line);
    } else {
      added.push(line);
    }
  }
  flush();
  return rows;
}

/** How many lines the run added and removed. */
export function changeCounts(lines: DiffLine[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.kind === 'added') added += 1;
    else if (line.kind === 'removed') removed += 1;
  }
  return { added, removed };
}

import { describe, expect, it } from 'vitest';
import { eventDisplay } from './event-display';

const names = new Map([
  ['stg::01-draft', 'Draft'],
  ['stg::02-review', 'Review'],
]);
const iso = (date: Date) => date.toISOString();

describe('eventDisplay', () => {
  it.each([
    [
      'an approval with names for both stages',
      { stamp: '2026-12-18T06:54:29Z', summary: 'stg::01-draft → stg::02-review · Mia · Draft agreed · with the client' },
      { when: '2026-12-18T06:54:29.000Z', transition: 'Draft → Review', approver: 'Mia', text: 'Draft agreed · with the client' },
    ],
    [
      'a stage the workflow no longer has keeps its id; closing keeps its word',
      { stamp: '2026-12-18T06:54:29Z', summary: 'stg::09-gone → closed · Mia · done' },
      { when: '2026-12-18T06:54:29.000Z', transition: 'stg::09-gone → closed', approver: 'Mia', text: 'done' },
    ],
    [
      'a hand-written line without a transition stays as written',
      { stamp: 'yesterday', summary: 'called the client · Mia' },
      { when: 'yesterday', transition: null, approver: null, text: 'called the client · Mia' },
    ],
    [
      'an empty approver and summary',
      { stamp: '2026-13-45T99:00:00Z', summary: 'stg::01-draft → stg::02-review ·  · ' },
      { when: '2026-13-45T99:00:00Z', transition: 'Draft → Review', approver: null, text: '' },
    ],
  ])('%s', (_, row, expected) => {
    expect(eventDisplay(row, names, iso)).toEqual(expected);
  });
});

import { describe, expect, it } from 'vitest';
import type { Thread } from '../api/comments';
import {
  applyChange,
  boxReducer,
  confirmChange,
  countsByFile,
  emptyBox,
  revertChange,
  type BoxAction,
  type CommentChange,
} from './comment-model';

const thread = (id: string, more: Partial<Thread> = {}): Thread => ({
  id,
  status: 'open',
  stage: null,
  file: null,
  author: 'Ana',
  created: '2026-01-02T10:00:00Z',
  body: `thread ${id}`,
  resolved_at: null,
  resolved_by: null,
  replies: [],
  ...more,
});

const NOW = '2026-01-03T09:00:00Z';
const start = [thread('t1', { file: 'draft.md' }), thread('t2', { stage: 'stg::01-draft' }), thread('t3')];

const changes: Array<{ why: string; change: CommentChange; shown: (threads: Thread[]) => unknown; expected: unknown }> = [
  {
    why: 'a new thread shows at the end with its text trimmed',
    change: { kind: 'create', tempId: 'pending-1', thread: { body: '  Check the dates  ', stage: null, file: 'draft.md' }, author: 'Ana', created: NOW },
    shown: (threads) => threads.map((entry) => [entry.id, entry.body]).at(-1),
    expected: ['pending-1', 'Check the dates'],
  },
  {
    why: 'a reply shows under its thread',
    change: { kind: 'reply', threadId: 't2', tempId: 'pending-2', body: 'Done', author: 'Ana', created: NOW },
    shown: (threads) => threads.find((entry) => entry.id === 't2')?.replies.map((reply) => reply.body),
    expected: ['Done'],
  },
  {
    why: 'resolving names who and when',
    change: { kind: 'status', threadId: 't1', status: 'resolved', by: 'Ana', at: NOW },
    shown: (threads) => {
      const entry = threads.find((item) => item.id === 't1');
      return [entry?.status, entry?.resolved_by, entry?.resolved_at];
    },
    expected: ['resolved', 'Ana', NOW],
  },
  {
    why: 'a deleted thread disappears',
    change: { kind: 'delete', threadId: 't2' },
    shown: (threads) => threads.map((entry) => entry.id),
    expected: ['t1', 't3'],
  },
];

describe('comment changes shown before the server answers', () => {
  it.each(changes)('$why', ({ change, shown, expected }) => {
    expect(shown(applyChange(start, change))).toEqual(expected);
  });

  it.each(changes)('a refusal takes back exactly that change: $why', ({ change }) => {
    // Another change (a reply on t3) was shown meanwhile and must stay.
    const other: CommentChange = { kind: 'reply', threadId: 't3', tempId: 'pending-9', body: 'mine', author: 'Ana', created: NOW };
    const shownBoth = applyChange(applyChange(start, change), other);
    const reverted = revertChange(shownBoth, change, start);
    expect(reverted).toEqual(applyChange(start, other));
  });

  it("puts the server's records in place of the shown ones", () => {
    const change: CommentChange = { kind: 'create', tempId: 'pending-1', thread: { body: 'x', stage: null, file: null }, author: 'Ana', created: NOW };
    const confirmed = confirmChange(applyChange(start, change), change, thread('c0ffee', { body: 'x' }));
    expect(confirmed.map((entry) => entry.id)).toEqual(['t1', 't2', 't3', 'c0ffee']);
  });

  it('counts threads per file, open apart', () => {
    const threads = [...start, thread('t4', { file: 'draft.md', status: 'resolved' }), thread('t5', { file: 'review.md' })];
    expect(Object.fromEntries(countsByFile(threads))).toEqual({ 'draft.md': { open: 1, all: 2 }, 'review.md': { open: 1, all: 1 } });
  });
});

describe('a comment box', () => {
  const run = (actions: BoxAction[]) => actions.reduce(boxReducer, emptyBox);

  it.each([
    { why: 'empties when its text is sent', actions: [{ type: 'typed', text: 'Hello' }, { type: 'sent' }] as BoxAction[], text: '', error: null },
    {
      why: 'stays empty once the server accepts',
      actions: [{ type: 'typed', text: 'Hello' }, { type: 'sent' }, { type: 'accepted' }] as BoxAction[],
      text: '',
      error: null,
    },
    {
      why: "gets its text back beside the server's reason when refused",
      actions: [{ type: 'typed', text: 'Hello' }, { type: 'sent' }, { type: 'refused', message: 'Thread not found' }] as BoxAction[],
      text: 'Hello',
      error: 'Thread not found',
    },
    {
      why: 'keeps what was typed while the request was going, after the refused text',
      actions: [
        { type: 'typed', text: 'First' },
        { type: 'sent' },
        { type: 'typed', text: 'Second' },
        { type: 'refused', message: 'The server answered 500' },
      ] as BoxAction[],
      text: 'First\n\nSecond',
      error: 'The server answered 500',
    },
  ])('$why', ({ actions, text, error }) => {
    const box = run(actions);
    expect(box.text).toBe(text);
    expect(box.error).toBe(error);
  });
});

import { describe, expect, it } from 'vitest';
import { draftReducer, emptyDraft, isDirty, leavesUnsavedEdits, type DraftAction, type FileDraft } from './file-draft';

const run = (actions: DraftAction[], from: FileDraft = emptyDraft) => actions.reduce(draftReducer, from);
const loaded = (content: string): DraftAction => ({ type: 'loaded', content });
const edited = (text: string): DraftAction => ({ type: 'edited', text });
const saveStarted: DraftAction = { type: 'save-started' };
const saveSucceeded: DraftAction = { type: 'save-succeeded' };
const saveFailed = (message: string): DraftAction => ({ type: 'save-failed', message });
const discarded: DraftAction = { type: 'discarded' };

describe('the draft of a file being edited', () => {
  it.each([
    { why: 'a freshly read file has nothing unsaved', actions: [loaded('# Brief')], text: '# Brief', dirty: false },
    { why: 'an edit is unsaved', actions: [loaded('a'), edited('ab')], text: 'ab', dirty: true },
    { why: 'typing back the saved text leaves nothing unsaved', actions: [loaded('a'), edited('ab'), edited('a')], text: 'a', dirty: false },
    {
      why: 'a successful save clears the mark',
      actions: [loaded('a'), edited('ab'), saveStarted, saveSucceeded],
      text: 'ab',
      dirty: false,
    },
    {
      why: 'a failed save keeps the edit and its mark',
      actions: [loaded('a'), edited('ab'), saveStarted, saveFailed('disk full')],
      text: 'ab',
      dirty: true,
    },
    {
      why: 'typing during a save stays unsaved after it succeeds',
      actions: [loaded('a'), edited('ab'), saveStarted, edited('abc'), saveSucceeded],
      text: 'abc',
      dirty: true,
    },
    {
      why: 'a new read of the file does not replace an unsaved edit',
      actions: [loaded('a'), edited('mine'), loaded('theirs')],
      text: 'mine',
      dirty: true,
    },
    {
      why: 'a new read replaces a text without edits',
      actions: [loaded('a'), loaded('b')],
      text: 'b',
      dirty: false,
    },
    { why: 'discarding goes back to the saved text', actions: [loaded('a'), edited('ab'), discarded], text: 'a', dirty: false },
  ])('$why', ({ actions, text, dirty }) => {
    const draft = run(actions);
    expect(draft.text).toBe(text);
    expect(isDirty(draft)).toBe(dirty);
  });

  it("keeps the server's reason for a failed save until the next attempt", () => {
    const failed = run([loaded('a'), edited('b'), { type: 'save-started' }, { type: 'save-failed', message: 'Invalid filename' }]);
    expect(failed.error).toBe('Invalid filename');
    expect(draftReducer(failed, { type: 'save-started' }).error).toBeNull();
  });
});

describe('leaving the editor', () => {
  it.each([
    { dirty: true, from: '/projects/p/files/a.md', to: '/projects/p/files/b.md', asks: true },
    { dirty: true, from: '/projects/p/files/a.md', to: '/', asks: true },
    { dirty: true, from: '/projects/p/files/a.md', to: '/projects/p/files/a.md', asks: false },
    { dirty: false, from: '/projects/p/files/a.md', to: '/', asks: false },
  ])('unsaved $dirty, $from to $to: asks $asks', ({ dirty, from, to, asks }) => {
    expect(leavesUnsavedEdits(dirty, from, to)).toBe(asks);
  });
});

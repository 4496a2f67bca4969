// The text of a file being edited, against what the server last holds. An
// edit is "unsaved" while the two differ; a save that fails keeps the edit,
// and a save that succeeds while the translator typed on stays unsaved for
// what came after it.

export interface FileDraft {
  /** The content the server holds as far as the page knows. */
  saved: string;
  /** What the editor shows. */
  text: string;
  /** The content of the save in flight, if any. */
  saving: string | null;
  error: string | null;
}

export type DraftAction =
  | { type: 'loaded'; content: string }
  | { type: 'edited'; text: string }
  | { type: 'save-started' }
  | { type: 'save-succeeded' }
  | { type: 'save-failed'; message: string }
  | { type: 'discarded' };

export const emptyDraft: FileDraft = { saved: '', text: '', saving: null, error: null };

export function isDirty(draft: FileDraft): boolean {
  return draft.text !== draft.saved;
}

export function draftReducer(draft: FileDraft, action: DraftAction): FileDraft {
  switch (action.type) {
    case 'loaded':
      // A fresh read never replaces an edit that is not saved yet.
      if (isDirty(draft) || draft.saving !== null) return { ...draft };
      return { saved: action.content, text: action.content, saving: null, error: null };
    case 'edited':
      return { ...draft, text: action.text };
    case 'save-started':
      return { ...draft, saving: draft.text, error: null };
    case 'save-succeeded':
      return { ...draft, saved: draft.saving ?? draft.saved, saving: null, error: null };
    case 'save-failed':
      return { ...draft, saving: null, error: action.message };
    case 'discarded':
      return { ...draft, text: draft.saved, error: null };
  }
}

/**
 * Whether moving from one page address to another would leave the editor:
 * only a change of path leaves it (a search or hash change on the same file
 * does not), and only unsaved edits are worth asking about.
 */
export function leavesUnsavedEdits(dirty: boolean, from: string, to: string): boolean {
  return dirty && from !== to;
}

// Comment changes are shown at once, before the server answers, and taken
// back when it refuses them; the text typed for a refused change goes back
// into its box beside the server's reason, so nothing written is lost.
import type { NewThread, Reply, Thread } from '../api/comments';

export type CommentChange =
  | { kind: 'create'; tempId: string; thread: NewThread; author: string; created: string }
  | { kind: 'reply'; threadId: string; tempId: string; body: string; author: string; created: string }
  | { kind: 'status'; threadId: string; status: Thread['status']; by: string; at: string }
  | { kind: 'delete'; threadId: string };

/** Marks records that the server has not confirmed yet. */
export const PENDING_PREFIX = 'pending-';

export function isPending(id: string): boolean {
  return id.startsWith(PENDING_PREFIX);
}

/** The threads as they will be once the server accepts the change. */
export function applyChange(threads: readonly Thread[], change: CommentChange): Thread[] {
  switch (change.kind) {
    case 'create':
      return [
        ...threads,
        {
          id: change.tempId,
          status: 'open',
          stage: change.thread.stage,
          file: change.thread.file,
          author: change.author,
          created: change.created,
          body: change.thread.body.trim(),
          resolved_at: null,
          resolved_by: null,
          replies: [],
        },
      ];
    case 'reply':
      return threads.map((thread) =>
        thread.id === change.threadId
          ? {
              ...thread,
              replies: [
                ...thread.replies,
                { id: change.tempId, parent: thread.id, author: change.author, created: change.created, body: change.body.trim() },
              ],
            }
          : thread,
      );
    case 'status':
      return threads.map((thread) =>
        thread.id === change.threadId
          ? {
              ...thread,
              status: change.status,
              resolved_at: change.status === 'resolved' ? change.at : null,
              resolved_by: change.status === 'resolved' ? change.by : null,
            }
          : thread,
      );
    case 'delete':
      return threads.filter((thread) => thread.id !== change.threadId);
  }
}

/** Puts the server's record where the shown change stood. */
export function confirmChange(threads: readonly Thread[], change: CommentChange, answer: Thread | Reply | undefined): Thread[] {
  switch (change.kind) {
    case 'create':
      return threads.map((thread) => (thread.id === change.tempId && answer ? (answer as Thread) : thread));
    case 'reply':
      return threads.map((thread) =>
        thread.id === change.threadId
          ? { ...thread, replies: thread.replies.map((reply) => (reply.id === change.tempId && answer ? (answer as Reply) : reply)) }
          : thread,
      );
    case 'status':
      return threads.map((thread) => (thread.id === change.threadId && answer ? (answer as Thread) : thread));
    case 'delete':
      return [...threads];
  }
}

/**
 * Takes back one refused change, leaving every other change shown:
 * `before` is the list as it was just before this change was applied.
 */
export function revertChange(threads: readonly Thread[], change: CommentChange, before: readonly Thread[]): Thread[] {
  switch (change.kind) {
    case 'create':
      return threads.filter((thread) => thread.id !== change.tempId);
    case 'reply':
      return threads.map((thread) =>
        thread.id === change.threadId
          ? { ...thread, replies: thread.replies.filter((reply) => reply.id !== change.tempId) }
          : thread,
      );
    case 'status': {
      const old = before.find((thread) => thread.id === change.threadId);
      if (!old) return [...threads];
      return threads.map((thread) =>
        thread.id === change.threadId
          ? { ...thread, status: old.status, resolved_at: old.resolved_at, resolved_by: old.resolved_by }
          : thread,
      );
    }
    case 'delete': {
      const index = before.findIndex((thread) => thread.id === change.threadId);
      const old = before[index];
      if (!old || threads.some((thread) => thread.id === old.id)) return [...threads];
      const next = [...threads];
      next.splice(Math.min(index, next.length), 0, old);
      return next;
    }
  }
}

/** A text box for a new thread or a reply, with what it sent and the server's refusal. */
export interface CommentBox {
  text: string;
  /** The text of the request in flight from this box. */
  sending: string | null;
  error: string | null;
}

export type BoxAction =
  | { type: 'typed'; text: string }
  | { type: 'sent' }
  | { type: 'accepted' }
  | { type: 'refused'; message: string };

export const emptyBox: CommentBox = { text: '', sending: null, error: null };

export function boxReducer(box: CommentBox, action: BoxAction): CommentBox {
  switch (action.type) {
    case 'typed':
      return { ...box, text: action.text };
    case 'sent':
      return { text: '', sending: box.text, error: null };
    case 'accepted':
      return { ...box, sending: null, error: null };
    case 'refused': {
      // The refused text comes back first; anything typed since follows it.
      const sent = box.sending ?? '';
      const text = box.text === '' ? sent : sent === '' ? box.text : `${sent}\n\n${box.text}`;
      return { text, sending: null, error: action.message };
    }
  }
}

/** Open threads per file name, for the file list. */
export function openCountsByFile(threads: readonly Thread[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const thread of threads) {
    if (thread.file === null || thread.file === '' || thread.status !== 'open') continue;
    counts.set(thread.file, (counts.get(thread.file) ?? 0) + 1);
  }
  return counts;
}

/** Every thread per file name, open or resolved. */
export function countsByFile(threads: readonly Thread[]): Map<string, { open: number; all: number }> {
  const counts = new Map<string, { open: number; all: number }>();
  for (const thread of threads) {
    if (thread.file === null || thread.file === '') continue;
    const count = counts.get(thread.file) ?? { open: 0, all: 0 };
    count.all += 1;
    if (thread.status === 'open') count.open += 1;
    counts.set(thread.file, count);
  }
  return counts;
}

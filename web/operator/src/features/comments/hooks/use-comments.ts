import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import {
  createThread,
  deleteThread,
  listThreads,
  replyToThread,
  setThreadStatus,
  type NewThread,
  type Reply,
  type Thread,
} from '../api/comments';
import { applyChange, confirmChange, countsByFile, PENDING_PREFIX, revertChange, type CommentChange } from './comment-model';

export const commentKeys = {
  list: (slug: string) => ['comments', slug] as const,
};

export function useThreads(slug: string) {
  return useQuery({ queryKey: commentKeys.list(slug), queryFn: ({ signal }) => listThreads(slug, signal) });
}

/** Threads per file name (open and all), for the places that list files. */
export function useCommentCounts(slug: string) {
  const threads = useThreads(slug);
  return useMemo(() => countsByFile(threads.data ?? []), [threads.data]);
}

let pendingCount = 0;
const pendingId = () => `${PENDING_PREFIX}${++pendingCount}`;
const now = () => new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');

// Shown as the author until the server answers with the configured name.
const YOU = 'You';

/**
 * The four changes to a project's threads. Each is shown at once and taken
 * back alone when the server refuses it; the promise rejects with the
 * server's error so the caller can give the typed text back.
 */
export function useCommentActions(slug: string) {
  const client = useQueryClient();

  const change = useCallback(
    async (what: CommentChange, request: () => Promise<Thread | Reply | void>) => {
      const key = commentKeys.list(slug);
      await client.cancelQueries({ queryKey: key });
      const before = client.getQueryData<Thread[]>(key) ?? [];
      client.setQueryData<Thread[]>(key, (threads = []) => applyChange(threads, what));
      try {
        const answer = await request();
        client.setQueryData<Thread[]>(key, (threads = []) => confirmChange(threads, what, answer ?? undefined));
      } catch (error) {
        client.setQueryData<Thread[]>(key, (threads = []) => revertChange(threads, what, before));
        throw error;
      }
    },
    [client, slug],
  );

  return useMemo(
    () => ({
      create: (thread: NewThread) =>
        change({ kind: 'create', tempId: pendingId(), thread, author: YOU, created: now() }, () => createThread(slug, thread)),
      reply: (threadId: string, body: string) =>
        change({ kind: 'reply', threadId, tempId: pendingId(), body, author: YOU, created: now() }, () =>
          replyToThread(slug, threadId, body),
        ),
      setStatus: (threadId: string, status: Thread['status']) =>
        change({ kind: 'status', threadId, status, by: YOU, at: now() }, () => setThreadStatus(slug, threadId, status)),
      remove: (threadId: string) => change({ kind: 'delete', threadId }, () => deleteThread(slug, threadId)),
    }),
    [change, slug],
  );
}

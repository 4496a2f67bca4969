import { api } from '../../../lib/api-client';

export interface Reply {
  id: string;
  parent: string;
  author: string;
  created: string;
  body: string;
}

export interface Thread {
  id: string;
  status: 'open' | 'resolved';
  stage: string | null;
  file: string | null;
  author: string;
  created: string;
  body: string;
  resolved_at: string | null;
  resolved_by: string | null;
  replies: Reply[];
}

export interface NewThread {
  body: string;
  stage: string | null;
  file: string | null;
}

/** The server's limit on a comment's text. */
export const COMMENT_MAX = 4000;

const base = (slug: string) => `/projects/${encodeURIComponent(slug)}/comments`;

export const listThreads = (slug: string, signal?: AbortSignal) => api.get<Thread[]>(base(slug), signal);
export const createThread = (slug: string, thread: NewThread) => api.post<Thread>(base(slug), thread);
export const replyToThread = (slug: string, id: string, body: string) =>
  api.post<Reply>(`${base(slug)}/${encodeURIComponent(id)}/replies`, { body });
export const setThreadStatus = (slug: string, id: string, status: Thread['status']) =>
  api.patch<Thread>(`${base(slug)}/${encodeURIComponent(id)}`, { status });
export const deleteThread = (slug: string, id: string) => api.delete<void>(`${base(slug)}/${encodeURIComponent(id)}`);

import { api, apiText } from '../../../lib/api-client';

export interface EventRow {
  stamp: string;
  summary: string;
}

const base = (slug: string) => `/projects/${encodeURIComponent(slug)}`;

/** Newest first, as the server sends them. */
export const listEvents = (slug: string, signal?: AbortSignal) => api.get<EventRow[]>(`${base(slug)}/events`, signal);
export const appendNote = (slug: string, block: string) => api.post<void>(`${base(slug)}/notes/append`, { block });
/** The notes file, read by name (the file list hides it). */
export const readNotes = (slug: string, signal?: AbortSignal) => apiText(`${base(slug)}/files/notes.md`, signal);

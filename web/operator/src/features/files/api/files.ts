import { api, apiText } from '../../../lib/api-client';

/** One file of a project folder as the listing gives it. */
export interface FileEntry {
  name: string;
  size: number;
  /** Seconds since the Unix epoch, with a fraction. */
  modified: number;
}

const base = (slug: string) => `/projects/${encodeURIComponent(slug)}`;
const file = (slug: string, name: string) => `${base(slug)}/files/${encodeURIComponent(name)}`;

export const listFiles = (slug: string, signal?: AbortSignal) => api.get<FileEntry[]>(`${base(slug)}/files`, signal);
/** The file's text; a file that is not UTF-8 text fails with status 415. */
export const readFile = (slug: string, name: string, signal?: AbortSignal) => apiText(file(slug, name), signal);
export const writeFile = (slug: string, name: string, content: string) => api.put<void>(file(slug, name), { content });
export const openInObsidian = (slug: string, name: string) => api.post<void>(`${file(slug, name)}/open-in-obsidian`);
export const openProjectFolder = (slug: string) => api.post<void>(`${base(slug)}/open-folder`);
export const exportToWord = (slug: string, name: string) =>
  api.post<{ filename: string }>(`${file(slug, name)}/export-docx`);

/** The server shows a file as text only when it is UTF-8; others are offered through the folder. */
export const NOT_TEXT_STATUS = 415;

export function isMarkdownName(name: string): boolean {
  return /\.md$/i.test(name);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// One formatter for every row: making one per call costs about a millisecond,
// which a list of thousands of files cannot afford.
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

export function formatModified(seconds: number): string {
  return dateTime.format(new Date(seconds * 1000));
}

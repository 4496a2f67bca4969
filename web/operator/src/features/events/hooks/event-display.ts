// How one line of the event log reads on screen. The log stores
// "<previous> → <new> · <approver> · <summary>" with stage ids, as it must stay
// for the files; a translator reads stage names and a local time instead.

export interface EventDisplay {
  /** The stamp in the reader's own time, or as stored when it is no time. */
  when: string;
  /** "Draft → Review", or null when the line holds no transition. */
  transition: string | null;
  approver: string | null;
  /** What is left of the line: the event's own summary. */
  text: string;
}

const SEPARATOR = ' · ';
const ARROW = ' → ';

export function eventDisplay(
  row: { stamp: string; summary: string },
  stageNames: ReadonlyMap<string, string>,
  formatTime: (date: Date) => string,
): EventDisplay {
  const date = new Date(row.stamp);
  const when = /^\d{4}-\d{2}-\d{2}T/.test(row.stamp) && !Number.isNaN(date.getTime()) ? formatTime(date) : row.stamp;
  const parts = row.summary.split(SEPARATOR);
  const arrow = parts[0]?.indexOf(ARROW) ?? -1;
  // A hand-written line may hold anything: only a leading transition is read
  // as one; otherwise the summary is shown as it stands.
  if (parts.length < 2 || arrow < 0) return { when, transition: null, approver: null, text: row.summary };
  const name = (id: string) => stageNames.get(id.trim()) ?? id.trim();
  const head = parts[0]!;
  const transition = `${name(head.slice(0, arrow))}${ARROW}${name(head.slice(arrow + ARROW.length))}`;
  const approver = parts[1]!.trim() === '' ? null : parts[1]!.trim();
  return { when, transition, approver, text: parts.slice(2).join(SEPARATOR) };
}

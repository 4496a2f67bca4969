// A long Markdown file is rendered piece by piece, so its first screen shows
// at once and the page stays responsive while the rest follows. Pieces end
// only where Markdown starts a new block on its own: before a line that
// begins a heading or a paragraph after a blank line, never inside a fenced
// code block or an indented continuation.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// A line that starts a block whatever came before it: not indented, not a
// list item, not a quote continuation, not a table row.
const FRESH_START = /^(?![ \t]|[-*+] |\d+[.)] |>|\|)\S/;

/**
 * Cuts `text` into pieces of about `target` characters (the first of about
 * `firstTarget`, so the first screen shows soonest) that join back to it
 * exactly.
 */
export function splitMarkdown(text: string, target: number, firstTarget = target): string[] {
  if (text.length <= firstTarget) return [text];
  const lines = text.split('\n');
  const pieces: string[] = [];
  let current: string[] = [];
  let size = 0;
  let fence: string | null = null;
  let previousBlank = false;
  for (const [index, line] of lines.entries()) {
    const fenceMatch = FENCE.exec(line);
    const wanted = pieces.length === 0 ? firstTarget : target;
    if (fence === null && size >= wanted && previousBlank && FRESH_START.test(line)) {
      pieces.push(current.join('\n'));
      current = [];
      size = 0;
    }
    if (fenceMatch) {
      const marker = fenceMatch[1]!;
      if (fence === null) fence = marker;
      else if (marker[0] === fence[0] && marker.length >= fence.length) fence = null;
    }
    current.push(line);
    // Each line but the last is followed by the newline the split took away.
    size += line.length + (index < lines.length - 1 ? 1 : 0);
    previousBlank = line.trim() === '';
  }
  pieces.push(current.join('\n'));
  // Joined with the newlines that separated them, the pieces are the text.
  return pieces;
}

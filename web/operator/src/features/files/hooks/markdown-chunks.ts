// A long Markdown file is rendered piece by piece, so its first screen shows
// at once and the page stays responsive while the rest follows. Pieces end
// only where Markdown starts a new block on its own: before a line that
// begins a heading or a paragraph after a blank line, never inside a fenced
// code block or an indented continuation.

// Matched at a line's start (sticky), so the text is never cut into lines:
// a 2 MB file is scanned in a few milliseconds.
const FENCE = / {0,3}(`{3,}|~{3,})/y;
// A line that starts a block whatever came before it: not indented, not a
// list item, not a quote continuation, not a table row.
const FRESH_START = /(?![ \t]|[-*+] |\d+[.)] |>|\|)\S/y;
// A line of nothing but white space.
const BLANK = /[^\S\n]*(?:\n|$)/y;

function matchesAt(pattern: RegExp, text: string, index: number): RegExpExecArray | null {
  pattern.lastIndex = index;
  return pattern.exec(text);
}

/**
 * Cuts `text` into pieces of about `target` characters (the first of about
 * `firstTarget`, so the first screen shows soonest) that join back to it
 * exactly with a newline between each two. With `maxPieces`, the last piece
 * is all the rest, uncut, so the first ones are found without scanning the
 * whole file.
 */
export function splitMarkdown(text: string, target: number, firstTarget = target, maxPieces = Infinity): string[] {
  if (text.length <= firstTarget || maxPieces <= 1) return [text];
  const pieces: string[] = [];
  let pieceStart = 0;
  let fence: string | null = null;
  let previousBlank = false;
  for (let lineStart = 0; ; ) {
    const wanted = pieces.length === 0 ? firstTarget : target;
    // The piece so far holds the lines before this one and the newlines after them.
    if (
      fence === null &&
      lineStart - pieceStart >= wanted &&
      previousBlank &&
      matchesAt(FRESH_START, text, lineStart)
    ) {
      // The newline before this line separates the two pieces.
      pieces.push(text.slice(pieceStart, lineStart - 1));
      pieceStart = lineStart;
      if (pieces.length === maxPieces - 1) break;
    }
    const fenceMatch = matchesAt(FENCE, text, lineStart);
    if (fenceMatch) {
      const marker = fenceMatch[1]!;
      if (fence === null) fence = marker;
      else if (marker[0] === fence[0] && marker.length >= fence.length) fence = null;
    }
    previousBlank = matchesAt(BLANK, text, lineStart) !== null;
    const lineEnd = text.indexOf('\n', lineStart);
    if (lineEnd === -1) break;
    lineStart = lineEnd + 1;
  }
  pieces.push(text.slice(pieceStart));
  return pieces;
}

import { memo, useEffect, useMemo, useState } from 'react';
import Markdown from 'react-markdown';
import rehypeSanitize from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';
import { splitMarkdown } from '../hooks/markdown-chunks';
import { remarkHtmlAsText } from './html-as-text';

// Project files are written by agents and clients: raw HTML in them is shown
// as text, and what Markdown itself produces still goes through the
// sanitiser (no script links, no event attributes).
const remarkPlugins = [remarkGfm, remarkHtmlAsText];
const rehypePlugins = [rehypeSanitize];

// The first piece is about a screen of text; later ones are small enough to
// render well within a frame's budget each.
const FIRST_PIECE_CHARS = 3_000;
const PIECE_CHARS = 6_000;

const Piece = memo(function Piece({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins}>
      {text}
    </Markdown>
  );
});

/**
 * The first piece of a long file renders at once, the others one per task
 * after it, so the preview shows quickly and the page never stalls.
 */
export default function MarkdownPreview({ text, label }: { text: string; label: string }) {
  const pieces = useMemo(() => splitMarkdown(text, PIECE_CHARS, FIRST_PIECE_CHARS), [text]);
  const [shown, setShown] = useState(1);
  useEffect(() => setShown(1), [pieces]);
  useEffect(() => {
    if (shown >= pieces.length) return;
    const timer = window.setTimeout(() => setShown((count) => count + 1), 0);
    return () => window.clearTimeout(timer);
  }, [shown, pieces.length]);
  const complete = shown >= pieces.length;
  return (
    <div className="markdown-preview" aria-label={label} role="document" aria-busy={complete ? undefined : true}>
      {pieces.slice(0, shown).map((piece, index) => (
        <Piece key={index} text={piece} />
      ))}
      {complete ? null : (
        <p className="muted" role="status">
          Rendering the rest of the file…
        </p>
      )}
    </div>
  );
}

import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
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

// The first piece is about the part of a screen below the file's title;
// later ones are small enough to
// render within a frame's budget each, even on a slow machine.
const FIRST_PIECE_CHARS = 800;
const PIECE_CHARS = 2_000;
// How tall a piece not yet rendered is taken to be, per character of it.
const PIXELS_PER_CHAR = 1.2;
// A piece this close to the viewport renders before the ones above it.
const NEAR_VIEWPORT = '1000px 0px';

const Piece = memo(function Piece({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins}>
      {text}
    </Markdown>
  );
});

// The renderer's code runs slowly the first time (the browser compiles it as
// it goes): a small sample of every kind of block is rendered off the page
// as soon as the renderer loads, mostly while the file itself is still being
// read, so the file's first screen renders at full speed.
const WARM_UP_SAMPLE =
  '# T\n\nSome **bold**, _careful_ and `code` text, see [a link](a.md) and https://example.com.\n\n' +
  '- one\n- two\n\n1. first\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n\n---\n';

function warmUp() {
  const root = createRoot(document.createElement('div'));
  root.render(<Piece text={WARM_UP_SAMPLE} />);
  setTimeout(() => root.unmount(), 0);
}

// Only in a browser: test environments have no idle callbacks.
if (typeof requestIdleCallback === 'function') requestIdleCallback(warmUp, { timeout: 50 });

// One observer for all pieces: a long file has hundreds of them.
const nearCallbacks = new WeakMap<Element, () => void>();
let nearObserver: IntersectionObserver | null = null;

function watchNearViewport(element: Element, onNear: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') return () => undefined;
  nearObserver ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) if (entry.isIntersecting) nearCallbacks.get(entry.target)?.();
    },
    { rootMargin: NEAR_VIEWPORT },
  );
  const observer = nearObserver;
  nearCallbacks.set(element, onNear);
  observer.observe(element);
  return () => {
    observer.unobserve(element);
    nearCallbacks.delete(element);
  };
}

/**
 * One piece in a box of its own, which the browser lays out only when near
 * the viewport; until the piece renders, an empty box of about its height,
 * which renders it once it comes near the viewport.
 */
const PieceBox = memo(function PieceBox({
  text,
  rendered,
  waits,
}: {
  text: string;
  rendered: boolean;
  /** Not to be rendered even when near: the rest of the file, not yet cut into pieces. */
  waits: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const show = rendered || (near && !waits);
  useEffect(() => {
    const element = box.current;
    if (show || waits || !element) return;
    return watchNearViewport(element, () => setNear(true));
  }, [show, waits]);
  return (
    <div
      ref={box}
      className="markdown-piece"
      style={{ containIntrinsicBlockSize: `auto ${Math.round(text.length * PIXELS_PER_CHAR)}px` }}
    >
      {show ? <Piece text={text} /> : null}
    </div>
  );
});

type IdleHandle = { cancel: () => void };

// The rest renders while the page has nothing else to do; `idleMs` is how
// long the page expects to stay idle.
function whenIdle(callback: (idleMs: number) => void): IdleHandle {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback((deadline) => callback(deadline.timeRemaining()), { timeout: 500 });
    return { cancel: () => cancelIdleCallback(handle) };
  }
  const handle = setTimeout(() => callback(0), 0);
  return { cancel: () => clearTimeout(handle) };
}

// About how long one piece takes to render, to fill a long idle time with several.
const PIECE_MS = 16;

/**
 * The first piece of a long file renders at once; the pieces near the
 * viewport as they come near it; the others one at a time in the page's idle
 * time, so the preview shows quickly, scrolling finds text rendered and the
 * page never stalls. Only the first piece is cut before the first screen
 * shows; the rest is cut right after.
 */
export default function MarkdownPreview({ text, label }: { text: string; label: string }) {
  const first = useMemo(() => splitMarkdown(text, PIECE_CHARS, FIRST_PIECE_CHARS, 2), [text]);
  const [cut, setCut] = useState<{ text: string; pieces: string[] } | null>(null);
  const all = first.length === 1 ? first : cut?.text === text ? cut.pieces : null;
  useEffect(() => {
    if (all !== null) return;
    const idle = whenIdle(() => setCut({ text, pieces: splitMarkdown(text, PIECE_CHARS, FIRST_PIECE_CHARS) }));
    return idle.cancel;
  }, [all, text]);
  const pieces = all ?? first;
  const [rendered, setRendered] = useState(1);
  useEffect(() => setRendered(1), [text]);
  useEffect(() => {
    if (all === null || rendered >= all.length) return;
    const idle = whenIdle((idleMs) => setRendered((count) => count + Math.max(1, Math.floor(idleMs / PIECE_MS))));
    return idle.cancel;
  }, [rendered, all]);
  const complete = all !== null && rendered >= all.length;
  return (
    <div className="markdown-preview" aria-label={label} role="document" aria-busy={complete ? undefined : true}>
      {pieces.map((piece, index) => (
        <PieceBox
          key={index}
          text={piece}
          rendered={index === 0 || (all !== null && index < rendered)}
          waits={all === null}
        />
      ))}
      {complete ? null : (
        <p className="muted" role="status">
          Rendering the rest of the file…
        </p>
      )}
    </div>
  );
}

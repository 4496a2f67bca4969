import Markdown from 'react-markdown';
import rehypeSanitize from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';
import { remarkHtmlAsText } from './html-as-text';

// Project files are written by agents and clients: raw HTML in them is shown
// as text, and what Markdown itself produces still goes through the
// sanitiser (no script links, no event attributes).
export default function MarkdownPreview({ text, label }: { text: string; label: string }) {
  return (
    <div className="markdown-preview" aria-label={label} role="document">
      <Markdown remarkPlugins={[remarkGfm, remarkHtmlAsText]} rehypePlugins={[rehypeSanitize]}>
        {text}
      </Markdown>
    </div>
  );
}

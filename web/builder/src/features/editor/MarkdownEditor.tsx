// The prompt's Markdown editor (CodeMirror 6). Loaded only when a stage's
// prompt is first shown, so the list and the rest of the editor start small.
//
// The page's content policy runs no inline <style>, which is how CodeMirror
// styles itself inside a document. Inside a shadow root it adopts a
// constructed style sheet instead, which the policy allows; so the editor
// lives in one.
import { markdown } from '@codemirror/lang-markdown';
import { EditorView } from '@codemirror/view';
import CodeMirror from '@uiw/react-codemirror';
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

const look = EditorView.theme({
  '&': { fontSize: 'var(--text-md)' },
  '.cm-content': { fontFamily: 'var(--font-mono)' },
  '.cm-gutters': { fontFamily: 'var(--font-mono)' },
});

export default function MarkdownEditor({
  value,
  onChange,
  label,
  dark,
}: {
  value: string;
  onChange: (value: string) => void;
  label: string;
  dark: boolean;
}) {
  const host = useRef<HTMLDivElement>(null);
  const [shadow, setShadow] = useState<ShadowRoot | null>(null);
  useLayoutEffect(() => {
    const element = host.current;
    if (!element) return;
    setShadow(element.shadowRoot ?? element.attachShadow({ mode: 'open' }));
  }, []);
  const extensions = useMemo(
    () => [markdown(), look, EditorView.lineWrapping, EditorView.contentAttributes.of({ 'aria-label': label })],
    [label],
  );
  return (
    <div ref={host} className="prompt-editor">
      {shadow
        ? createPortal(
            <CodeMirror
              value={value}
              onChange={onChange}
              extensions={extensions}
              theme={dark ? 'dark' : 'light'}
              basicSetup={{ foldGutter: false, highlightActiveLine: false, closeBrackets: false, autocompletion: false }}
              minHeight="12rem"
            />,
            shadow,
          )
        : null}
    </div>
  );
}

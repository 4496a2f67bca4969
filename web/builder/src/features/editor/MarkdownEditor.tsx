// The prompt's Markdown editor (CodeMirror 6). Loaded only when a stage's
// prompt is first shown, so the list and the rest of the editor start small.
import { markdown } from '@codemirror/lang-markdown';
import { EditorView } from '@codemirror/view';
import CodeMirror from '@uiw/react-codemirror';
import { useMemo } from 'react';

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
  const extensions = useMemo(
    () => [markdown(), EditorView.lineWrapping, EditorView.contentAttributes.of({ 'aria-label': label })],
    [label],
  );
  return (
    <CodeMirror
      className="prompt-editor"
      value={value}
      onChange={onChange}
      extensions={extensions}
      theme={dark ? 'dark' : 'light'}
      basicSetup={{ foldGutter: false, highlightActiveLine: false, closeBrackets: false, autocompletion: false }}
      minHeight="12rem"
    />
  );
}

import { markdown } from '@codemirror/lang-markdown';
import CodeMirror, { EditorView } from '@uiw/react-codemirror';
import { useMemo } from 'react';

const wrapping = EditorView.lineWrapping;

/** The code editor, loaded the first time a file is edited. */
export default function FileEditor({
  value,
  onChange,
  onSave,
  label,
  dark,
}: {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  label: string;
  dark: boolean;
}) {
  const extensions = useMemo(
    () => [
      markdown(),
      wrapping,
      EditorView.contentAttributes.of({ 'aria-label': label }),
      EditorView.domEventHandlers({
        keydown(event) {
          if (event.key === 's' && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            onSave();
            return true;
          }
          return false;
        },
      }),
    ],
    [label, onSave],
  );
  return (
    <div className="file-editor">
      <CodeMirror
        value={value}
        onChange={onChange}
        extensions={extensions}
        theme={dark ? 'dark' : 'light'}
        minHeight="24rem"
        basicSetup={{ foldGutter: false, highlightActiveLine: false }}
      />
    </div>
  );
}

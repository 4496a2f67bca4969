import { markdown } from '@codemirror/lang-markdown';
import CodeMirror, { EditorView } from '@uiw/react-codemirror';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { editorTheme } from './editor-theme';

const wrapping = EditorView.lineWrapping;

/**
 * A mount point inside a shadow root. The page's content policy refuses
 * inline style elements, which is how CodeMirror styles an editor in the
 * document itself; inside a shadow root it adopts constructed style sheets
 * instead, which the policy allows.
 */
function useShadowMount() {
  const host = useRef<HTMLDivElement>(null);
  const [mount, setMount] = useState<HTMLElement | null>(null);
  useEffect(() => {
    const element = host.current;
    if (!element) return;
    const shadow = element.shadowRoot ?? element.attachShadow({ mode: 'open' });
    const inner = document.createElement('div');
    shadow.appendChild(inner);
    setMount(inner);
    return () => {
      inner.remove();
      setMount(null);
    };
  }, []);
  return { host, mount };
}

/** The code editor, loaded the first time a file is edited. */
export default function FileEditor({
  value,
  onChange,
  onSave,
  label,
}: {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  label: string;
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
  const { host, mount } = useShadowMount();
  return (
    <div className="file-editor" ref={host}>
      {mount
        ? createPortal(
            <CodeMirror
              value={value}
              onChange={onChange}
              extensions={extensions}
              theme={editorTheme}
              minHeight="24rem"
              basicSetup={{ foldGutter: false, highlightActiveLine: false }}
            />,
            mount,
          )
        : null}
    </div>
  );
}

import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import './search.css';

// A key typed into a field is the translator's text, never a shortcut.
function typingInField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

/** The search box of the navigation; "/" or Ctrl+K moves the focus to it. */
export function SearchBox() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const [query, setQuery] = useState(() => params.get('q') ?? '');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const slash = event.key === '/' && !event.ctrlKey && !event.metaKey && !event.altKey && !typingInField(event.target);
      const ctrlK = event.key.toLowerCase() === 'k' && (event.ctrlKey || event.metaKey);
      if (!slash && !ctrlK) return;
      event.preventDefault();
      input.current?.focus();
      input.current?.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <form
      role="search"
      className="search-box"
      onSubmit={(event) => {
        event.preventDefault();
        const text = query.trim();
        if (text !== '') navigate(`/search?q=${encodeURIComponent(text)}`);
      }}
    >
      <input
        ref={input}
        className="o-input"
        type="search"
        aria-label="Search every project"
        aria-keyshortcuts="/ Control+K"
        title="Search every project (/ or Ctrl+K)"
        placeholder="Search… ( / )"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
    </form>
  );
}

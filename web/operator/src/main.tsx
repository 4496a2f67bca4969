import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@orvik/design/tokens.css';
import '@orvik/design/components.css';
import { App } from './app/App';
import { preloadProjectView } from './features/projects';
import './app/app.css';

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

// An address that opens a project: its screen's code is loaded before the
// first render, so the screen never shows a fallback (after which React holds
// the content back for a while); a Markdown file's renderer loads beside it.
const hash = window.location.hash;
if (/^#\/projects\/[^/?]+\/files\/[^/?]+\.md(?:\?|$)/i.test(hash)) {
  void import('./features/files/components/MarkdownPreview');
}
const opening = hash.startsWith('#/projects/') ? preloadProjectView() : Promise.resolve();

void opening.then(() =>
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@orvik/design/tokens.css';
import '@orvik/design/components.css';
import { App } from './app/App';
import './app/app.css';

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

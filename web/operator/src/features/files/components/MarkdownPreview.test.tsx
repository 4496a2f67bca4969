import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import MarkdownPreview from './MarkdownPreview';

describe('the Markdown preview', () => {
  it.each([
    { why: 'a script block', source: '<script>window.__ran = 1</script>', text: '<script>window.__ran = 1</script>' },
    { why: 'an inline image with onerror', source: 'See <img src="x.png" onerror="window.__ran = 2"> here', text: 'onerror="window.__ran = 2"' },
    { why: 'an iframe', source: '<iframe src="https://example.com"></iframe>', text: '<iframe src="https://example.com">' },
  ])('shows $why as text and makes no element of it', ({ source, text }) => {
    render(<MarkdownPreview text={source} label="Preview" />);
    const preview = screen.getByRole('document', { name: 'Preview' });
    expect(preview.textContent).toContain(text);
    expect(preview.querySelector('script, img, iframe, [onerror]')).toBeNull();
  });

  it('renders Markdown itself, tables included, and drops script links', () => {
    render(<MarkdownPreview text={'# Brief\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[go](javascript:alert(1))'} label="Preview" />);
    expect(screen.getByRole('heading', { name: 'Brief' })).toBeTruthy();
    expect(screen.getByRole('table')).toBeTruthy();
    expect(screen.getByText('go').getAttribute('href') ?? '').not.toMatch(/javascript/i);
  });
});

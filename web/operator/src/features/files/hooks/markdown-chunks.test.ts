import { describe, expect, it } from 'vitest';
import { splitMarkdown } from './markdown-chunks';

const join = (pieces: string[]) => pieces.join('\n');

describe('cutting a long Markdown file into pieces', () => {
  const sections = Array.from({ length: 40 }, (_, index) => `## Section ${index}\n\nSome text of section ${index}.\n`).join('\n');

  it('keeps a short file whole', () => {
    expect(splitMarkdown('# Short\n', 1000)).toEqual(['# Short\n']);
  });

  it.each([
    { why: 'sections', text: sections },
    { why: 'a file without a final newline', text: sections.trimEnd() },
    { why: 'a file that ends in blank lines', text: `${sections}\n\n\n` },
  ])('joins back to exactly the text: $why', ({ text }) => {
    const pieces = splitMarkdown(text, 200);
    expect(pieces.length).toBeGreaterThan(5);
    expect(join(pieces)).toBe(text);
  });

  it('makes the first piece smaller when asked, for the first screen', () => {
    const pieces = splitMarkdown(sections, 400, 60);
    expect(pieces[0]!.length).toBeLessThan(pieces[1]!.length);
    expect(join(pieces)).toBe(sections);
  });

  it('leaves the rest uncut after the pieces asked for, cut where a full split cuts', () => {
    const all = splitMarkdown(sections, 200, 60);
    for (const count of [2, 3]) {
      const pieces = splitMarkdown(sections, 200, 60, count);
      expect(pieces).toHaveLength(count);
      expect(pieces.slice(0, -1)).toEqual(all.slice(0, count - 1));
      expect(join(pieces)).toBe(sections);
    }
  });

  it('starts each later piece with a block of its own', () => {
    for (const piece of splitMarkdown(sections, 200).slice(1)) expect(piece).toMatch(/^(## Section|Some text)/);
  });

  it.each([
    { why: 'a fenced code block with blank lines', block: '```\ncode\n\nHeading inside\n\n# not a heading\n```' },
    { why: 'a tilde fence holding a backtick fence', block: '~~~\n```\n\nText\n\n```\n~~~' },
    { why: 'a loose list', block: '- one\n\n  more of one\n\n- two' },
    { why: 'a quote', block: '> one\n>\n> two' },
    { why: 'a table', block: '| a | b |\n|---|---|\n| 1 | 2 |' },
  ])('never cuts inside $why', ({ block }) => {
    const text = `${'Intro paragraph.\n\n'.repeat(20)}${block}\n\nAfter.\n`;
    const pieces = splitMarkdown(text, 10);
    expect(pieces.some((piece) => piece.includes(block))).toBe(true);
    expect(join(pieces)).toBe(text);
  });
});

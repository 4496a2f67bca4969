import { act, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it } from 'vitest';
import { preloadable } from './preloadable';

const Greeting = ({ name }: { name: string }) => <p>Hello {name}</p>;

describe('a component loaded on first use or ahead', () => {
  it('renders at once, with no fallback, once loaded ahead', async () => {
    const greeting = preloadable(() => Promise.resolve({ default: Greeting }));
    await greeting.preload();
    render(
      <Suspense fallback={<p>Loading</p>}>
        <greeting.Component name="Ada" />
      </Suspense>,
    );
    expect(screen.getByText('Hello Ada')).toBeTruthy();
    expect(screen.queryByText('Loading')).toBeNull();
  });

  it('suspends until loaded when used first, and loads only once', async () => {
    let loads = 0;
    let finish: () => void = () => undefined;
    const greeting = preloadable(() => {
      loads += 1;
      return new Promise<{ default: typeof Greeting }>((resolve) => {
        finish = () => resolve({ default: Greeting });
      });
    });
    render(
      <Suspense fallback={<p>Loading</p>}>
        <greeting.Component name="Ada" />
      </Suspense>,
    );
    expect(screen.getByText('Loading')).toBeTruthy();
    void greeting.preload();
    await act(async () => finish());
    expect(await screen.findByText('Hello Ada')).toBeTruthy();
    expect(loads).toBe(1);
  });
});

// A component loaded on first use, as React.lazy does, that can be loaded
// ahead: once loaded it renders at once instead of suspending. A suspended
// screen shows its fallback, and React then holds the content back for up to
// a third of a second after that, so a screen whose code is already here
// must not suspend at all.
import { lazy, useState, type ComponentType } from 'react';

export interface Preloadable<P extends object> {
  Component: ComponentType<P>;
  /** Starts loading (once); resolves when the component can render without suspending. */
  preload: () => Promise<void>;
}

export function preloadable<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): Preloadable<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const start = () =>
    (loading ??= load().then((module) => {
      loaded = module.default;
      return module;
    }));
  const Lazy = lazy(start);
  function Component(props: P) {
    // Chosen once per use: switching from the lazy form to the loaded one
    // would remount the component and lose its state.
    const [Chosen] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return <Chosen {...props} />;
  }
  return {
    Component,
    preload: () =>
      start().then(
        () => undefined,
        () => undefined,
      ),
  };
}

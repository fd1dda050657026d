import { lazy, type ComponentType, type LazyExoticComponent } from "react";

export interface LazyView<P extends object> {
  View: LazyExoticComponent<ComponentType<P>>;
  // Starts loading; resolves when the view renders without waiting.
  preload(): Promise<void>;
  // The view's code is in: it renders without waiting.
  ready(): boolean;
}

// A view whose code is loaded on its first use, in a file of its own. Once loaded it renders at
// once, also where React meets it for the first time: the lazy component is then given an
// answer that is already there, so nothing suspends.
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let loaded: ComponentType<P> | undefined;
  let loading: Promise<void> | undefined;
  const preload = () =>
    (loading ??= load().then((view) => {
      loaded = view;
    }));
  const View = lazy(() => {
    if (loaded) {
      const view = loaded;
      return { then: (resolve: (module: { default: ComponentType<P> }) => void) => resolve({ default: view }) } as Promise<{
        default: ComponentType<P>;
      }>;
    }
    return preload().then(() => ({ default: loaded! }));
  });
  return { View, preload, ready: () => loaded !== undefined };
}

import { type ComponentType, createElement, type ReactNode, useEffect, useState } from "react";

/**
 * A component fetched when first shown, with `waiting` in its place until it has arrived. Unlike
 * React.lazy under Suspense it commits no fallback, so it shows the moment it has arrived rather
 * than after React's reveal delay (some 300 ms). A failed fetch goes to the error boundary.
 */
export function fetchedOnUse<P extends object>(
  load: () => Promise<ComponentType<P>>,
  waiting: ReactNode,
): ComponentType<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const fetchOnce = () =>
    (pending ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  return function Fetched(props: P) {
    const [arrived, setArrived] = useState(() => loaded);
    const [failure, setFailure] = useState<{ error: unknown }>();
    useEffect(() => {
      if (arrived) return;
      let live = true;
      fetchOnce().then(
        (component) => live && setArrived(() => component),
        (error: unknown) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, [arrived]);
    if (failure) throw failure.error;
    return arrived ? createElement(arrived, props) : waiting;
  };
}

import { useLayoutEffect, useRef, type RefObject } from "react";

// The one way for handlers that run later to read the value of the latest committed render: the
// ref is written after each commit, before the browser can deliver another event, never during
// a render that React may still throw away.
export function useLatest<T>(value: T): Readonly<RefObject<T>> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

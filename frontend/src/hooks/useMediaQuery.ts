import { useEffect } from "react";

export function matchesQuery(query: string): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(query).matches
    : false;
}

/** Calls onChange with the query's new value whenever it flips; pass a stable callback. */
export function useMediaQueryChange(query: string, onChange: (matches: boolean) => void) {
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(query);
    const listener = () => onChange(mq.matches);
    mq.addEventListener("change", listener);
    return () => mq.removeEventListener("change", listener);
  }, [query, onChange]);
}

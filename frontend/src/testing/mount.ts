import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

export interface Mount {
  readonly container: HTMLDivElement;
  render(node: ReactNode): Promise<void>;
  /** Takes the page down; a later render starts afresh in the same element. */
  unmount(): void;
}

/** A fresh element in the document for each test of the file, with whatever was rendered in it taken down after. */
export function mountPerTest(): Mount {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  let container = document.createElement("div");
  let root: Root | null = null;
  const unmount = () => {
    const shown = root;
    root = null;
    if (shown) act(() => shown.unmount());
  };
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
  });
  afterEach(() => {
    unmount();
    container.remove();
  });
  return {
    get container() {
      return container;
    },
    render: (node) =>
      act(async () => {
        root ??= createRoot(container);
        root.render(node);
      }),
    unmount,
  };
}

// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Broken(): never {
  throw new Error("cannot draw the folder list");
}

afterEach(() => vi.restoreAllMocks());

it("replaces the page by the error panel and reloads on request", async () => {
  const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  const reload = vi.fn();
  vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload });
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () =>
    root.render(
      <ErrorBoundary>
        <p>folder list content</p>
        <Broken />
      </ErrorBoundary>,
    ),
  );

  expect(container.textContent).not.toContain("folder list content");
  expect(container.querySelector("h2")?.textContent).toBe("Something went wrong");
  const details = container.querySelector("details")!;
  expect(details.open).toBe(false);
  expect(details.querySelector("summary")?.textContent).toBe("Error Details");
  expect(details.textContent).toContain("Error: cannot draw the folder list");
  expect(details.textContent).toContain("Stack:");
  expect(details.textContent).toContain("Component Stack:");
  expect(details.textContent).toContain("Broken");
  expect(consoleError).toHaveBeenCalledWith("Uncaught error:", expect.any(Error), expect.anything());

  const button = container.querySelector("button")!;
  expect(button.textContent).toBe("Reload App");
  button.click();
  expect(reload).toHaveBeenCalledOnce();
  await act(async () => root.unmount());
});

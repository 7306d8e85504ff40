// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { fetchedOnUse } from "./fetchedOnUse";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => vi.restoreAllMocks());

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

it("shows its stand-in until the component arrives, fetches it once, and then shows it at once", async () => {
  const arrival = deferred<(props: { name: string }) => React.ReactNode>();
  const load = vi.fn(() => arrival.promise);
  const Greeting = fetchedOnUse(load, <p>waiting</p>);
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () => root.render(<Greeting name="first" />));
  expect(container.textContent).toBe("waiting");

  await act(async () => arrival.resolve(({ name }) => <p>hello {name}</p>));
  expect(container.textContent).toBe("hello first");

  // Shown again later: no stand-in, no second fetch.
  await act(async () => root.render(<p>elsewhere</p>));
  await act(async () => root.render(<Greeting name="again" />));
  expect(container.textContent).toBe("hello again");
  expect(load).toHaveBeenCalledOnce();
  await act(async () => root.unmount());
});

it("gives a failed fetch to the error boundary", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const Missing = fetchedOnUse(() => Promise.reject(new Error("chunk not found")), <p>waiting</p>);
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () =>
    root.render(
      <ErrorBoundary>
        <Missing />
      </ErrorBoundary>,
    ),
  );
  expect(container.querySelector("h2")?.textContent).toBe("Something went wrong");
  expect(container.textContent).toContain("chunk not found");
  await act(async () => root.unmount());
});

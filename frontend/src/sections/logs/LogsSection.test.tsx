// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import type { LogEntry } from "../../services/types";
import { LogsSection } from "./LogsSection";

// The section talks to the native side itself; a transport of our own stands in for it.
let log: LogEntry[] = [];
const calls: string[] = [];
let pending: ((v: unknown) => void)[] = [];
let holdAnswers = false;

beforeAll(async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  Element.prototype.scrollTo = vi.fn();
  window.kivrel = {
    call: (method: string) => {
      calls.push(method);
      if (method === "ClearLogs") {
        log = [{ timestamp: 3, level: "info", message: "Logs cleared" }];
        return Promise.resolve(null);
      }
      const answer = log.map((e) => ({ ...e }));
      if (holdAnswers) return new Promise((r) => pending.push(() => r(answer)));
      return Promise.resolve(answer);
    },
    on: () => () => {},
  };
  await initI18n();
});

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  log = [
    { timestamp: 1, level: "info", message: "Sync started" },
    { timestamp: 2, level: "error", message: "upload failed" },
  ];
  calls.length = 0;
  pending = [];
  holdAnswers = false;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

const rows = () => [...container.querySelectorAll('[data-testid="log-row"]')].map((r) => r.textContent);
const button = (text: RegExp) =>
  [...container.querySelectorAll("button")].find((b) => text.test(b.textContent ?? ""))!;

describe("LogsSection", () => {
  it("polls every 2 seconds while shown and stops when it goes away", async () => {
    await act(async () => root.render(<LogsSection />));
    expect(calls).toEqual(["GetLogs"]);
    expect(rows()).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(4000));
    expect(calls).toEqual(["GetLogs", "GetLogs", "GetLogs"]);

    act(() => root.unmount());
    root = createRoot(container);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(calls).toHaveLength(3);
  });

  it("an answer to a poll sent before Clear Logs does not bring the old entries back", async () => {
    await act(async () => root.render(<LogsSection />));
    expect(button(/^All \(2\)$/)).toBeTruthy();
    holdAnswers = true;
    await act(async () => vi.advanceTimersByTime(2000)); // a poll is now in flight
    holdAnswers = false;
    await act(async () => button(/Clear Logs/).click());
    expect(rows()).toEqual([]);
    await act(async () => pending.forEach((answer) => answer(undefined)));
    expect(rows()).toEqual([]);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toContain("Logs cleared");
  });
});

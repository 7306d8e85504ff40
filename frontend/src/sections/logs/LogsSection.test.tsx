// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import type { LogEntry } from "../../services/types";
import { mountPerTest } from "../../testing/mount";
import { LogsSection } from "./LogsSection";

// The section talks to the native side itself; a transport of our own stands in for it.
let log: LogEntry[] = [];
const calls: string[] = [];
let pending: ((v: unknown) => void)[] = [];
let holdAnswers = false;

beforeAll(async () => {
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

const page = mountPerTest();

beforeEach(() => {
  vi.useFakeTimers();
  log = [
    { timestamp: 1, level: "info", message: "Sync started" },
    { timestamp: 2, level: "error", message: "upload failed" },
  ];
  calls.length = 0;
  pending = [];
  holdAnswers = false;
});

afterEach(() => {
  vi.useRealTimers();
});

const rows = () => [...page.container.querySelectorAll('[data-testid="log-row"]')].map((r) => r.textContent);
const button = (text: RegExp) =>
  [...page.container.querySelectorAll("button")].find((b) => text.test(b.textContent ?? ""))!;

describe("LogsSection", () => {
  it("polls every 2 seconds while shown and stops when it goes away", async () => {
    await page.render(<LogsSection />);
    expect(calls).toEqual(["GetLogs"]);
    expect(rows()).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(4000));
    expect(calls).toEqual(["GetLogs", "GetLogs", "GetLogs"]);

    page.unmount();
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(calls).toHaveLength(3);
  });

  it("an answer to a poll sent before Clear Logs does not bring the old entries back", async () => {
    await page.render(<LogsSection />);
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

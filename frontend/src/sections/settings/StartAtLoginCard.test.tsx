// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../../i18n";
import { mountPerTest } from "../../testing/mount";
import { StartAtLoginCard } from "./StartAtLoginCard";

// A native side of our own: it keeps the setting and can be told to refuse a change.
let answer: unknown;
let refusal: string | null;
let release: (() => void) | null;
const calls: unknown[][] = [];

beforeAll(async () => {
  window.kivrel = {
    call: (method: string, ...args: unknown[]) => {
      calls.push([method, ...args]);
      if (method === "GetStartAtLogin") {
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
      }
      // The change waits for the test, which looks at the switch while it runs.
      return new Promise((resolve, reject) => {
        release = () => {
          if (refusal !== null) return reject(refusal);
          answer = { available: true, enabled: args[0] };
          resolve(null);
        };
      });
    },
    on: () => () => {},
  };
  await initI18n();
});

const page = mountPerTest();

beforeEach(() => {
  answer = { available: true, enabled: false };
  refusal = null;
  release = null;
  calls.length = 0;
});

afterEach(() => vi.restoreAllMocks());

const theSwitch = () => page.container.querySelector<HTMLButtonElement>('[role="switch"]');
const alertText = () => page.container.querySelector('[role="alert"]')?.textContent ?? null;
const show = () => page.render(<StartAtLoginCard />);

describe("StartAtLoginCard", () => {
  it.each([
    ["not available", { available: false, enabled: true }],
    ["an answer that is no record", "yes"],
    ["a program without the method", new Error("unknown method")],
  ])("is hidden for %s", async (_case, given) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    answer = given;
    await show();
    expect(page.container.innerHTML).toBe("");
  });

  it.each([true, false])("shows the state the program holds (%s), named by its label", async (enabled) => {
    answer = { available: true, enabled };
    await show();
    const sw = theSwitch()!;
    expect(sw.getAttribute("aria-checked")).toBe(String(enabled));
    const label = page.container.querySelector(`label[for="${sw.id}"]`);
    expect(label?.textContent).toBe("Start Vorminthal Kivrel when I log in");
  });

  it("turns it on at once, stays disabled while the call runs, then reads the state again", async () => {
    await show();
    await act(async () => theSwitch()!.click());
    expect(calls).toEqual([["GetStartAtLogin"], ["SetStartAtLogin", true]]);
    expect(theSwitch()!.disabled).toBe(true);

    await act(async () => release!());
    expect(calls).toEqual([["GetStartAtLogin"], ["SetStartAtLogin", true], ["GetStartAtLogin"]]);
    expect(theSwitch()!.disabled).toBe(false);
    expect(theSwitch()!.getAttribute("aria-checked")).toBe("true");
    expect(alertText()).toBeNull();
  });

  it("shows the program's error when the change fails, and the state it still holds", async () => {
    answer = { available: true, enabled: true };
    refusal = "could not write the autostart entry";
    await show();
    await act(async () => theSwitch()!.click());
    await act(async () => release!());
    expect(calls.at(-2)).toEqual(["SetStartAtLogin", false]);
    expect(calls.at(-1)).toEqual(["GetStartAtLogin"]);
    expect(alertText()).toBe("could not write the autostart entry");
    expect(theSwitch()!.getAttribute("aria-checked")).toBe("true");
    expect(theSwitch()!.disabled).toBe(false);

    // A later change that works clears the error.
    refusal = null;
    await act(async () => theSwitch()!.click());
    await act(async () => release!());
    expect(alertText()).toBeNull();
    expect(theSwitch()!.getAttribute("aria-checked")).toBe("false");
  });

  it("an empty error text gets a readable one, and a failed re-read keeps the switch shown", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    refusal = "";
    await show();
    await act(async () => theSwitch()!.click());
    answer = new Error("gone");
    await act(async () => release!());
    expect(alertText()).toBe("Failed to change whether Vorminthal Kivrel starts at login");
    expect(theSwitch()!.getAttribute("aria-checked")).toBe("false");
  });
});

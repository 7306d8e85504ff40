// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { restoreFocus, returnFocusTo } from "./focusReturn";

describe("focus return across a rebuilt screen", () => {
  it("focuses the control of the remembered name once it is there, and only once", () => {
    document.body.innerHTML = `<button data-focus-key="other">a</button>`;
    expect(restoreFocus()).toBe(false);
    returnFocusTo('edit:/home/me/"docs"');
    expect(restoreFocus()).toBe(false);
    const b = document.createElement("button");
    b.dataset.focusKey = 'edit:/home/me/"docs"';
    document.body.append(b);
    expect(restoreFocus()).toBe(true);
    expect(document.activeElement).toBe(b);
    (document.body.firstElementChild as HTMLElement).focus();
    expect(restoreFocus()).toBe(false);
  });
});

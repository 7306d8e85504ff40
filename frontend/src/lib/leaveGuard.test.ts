import { describe, expect, it, vi } from "vitest";
import { setLeaveGuard, tryLeave } from "./leaveGuard";

describe("leave guard", () => {
  it("leaves at once without a guard, and asks the guard while one is set", () => {
    const leave = vi.fn();
    tryLeave(leave);
    expect(leave).toHaveBeenCalledTimes(1);

    let asked: (() => void) | null = null;
    const remove = setLeaveGuard((go) => {
      asked = go;
      return true;
    });
    tryLeave(leave);
    expect(leave).toHaveBeenCalledTimes(1);
    asked!();
    expect(leave).toHaveBeenCalledTimes(2);

    remove();
    tryLeave(leave);
    expect(leave).toHaveBeenCalledTimes(3);
  });

  it("keeps a newer guard when an older one is removed", () => {
    const removeOld = setLeaveGuard(() => true);
    const removeNew = setLeaveGuard(() => true);
    removeOld();
    const leave = vi.fn();
    tryLeave(leave);
    expect(leave).not.toHaveBeenCalled();
    removeNew();
  });
});

import { describe, expect, it } from "vitest";
import { errorListView, progressPercent } from "./progress";

describe("progressPercent", () => {
  it.each([
    [0, 0, 0],
    [1, 3, 33],
    [1, 8, 13], // 12.5 rounds up
    [3, 8, 38], // 37.5 rounds up
    [2, 3, 67],
    [5, 5, 100],
    [4, 0, 0],
    [1, -2, 0],
  ])("%i of %i is %i%%", (processed, total, pct) => {
    expect(progressPercent(processed, total)).toBe(pct);
  });
});

describe("errorListView", () => {
  const err = (i: number) => ({ file: `/f/${i}.pdf`, message: `upload failed ${i}` });

  it("shows nothing without errors", () => {
    expect(errorListView([])).toEqual({ count: 0, shown: [], more: 0 });
    expect(errorListView(null)).toEqual({ count: 0, shown: [], more: 0 });
  });

  it("keeps entries with a file or a message, shows five and counts the rest", () => {
    const errors = [
      err(1),
      { file: "", message: "" },
      null,
      err(2),
      { file: "", message: "only message" },
      { file: "/only/file.txt", message: "" },
      {},
      err(3),
      err(4),
      err(5),
    ];
    const view = errorListView(errors);
    expect(view.count).toBe(7);
    expect(view.more).toBe(2);
    expect(view.shown).toEqual([
      err(1),
      err(2),
      { file: "Unknown", message: "only message" },
      { file: "/only/file.txt", message: "Unknown error" },
      err(3),
    ]);
  });

  it("exactly five kept entries need no 'more' line", () => {
    const view = errorListView([1, 2, 3, 4, 5].map(err));
    expect(view.shown).toHaveLength(5);
    expect(view.more).toBe(0);
  });
});

describe("errorListView with a total", () => {
  it("counts the run's total when only the latest errors came", () => {
    const latest = Array.from({ length: 100 }, (_, i) => ({ file: `f${i}`, message: "m" }));
    expect(errorListView(latest, 640)).toMatchObject({ count: 640, more: 635 });
    expect(errorListView(latest.slice(0, 2), 0)).toMatchObject({ count: 2, more: 0 });
  });
});

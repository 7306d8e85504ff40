import { describe, expect, it } from "vitest";
import { parseSse } from "./transport";

describe("parseSse", () => {
  it("gives whole events, skips comments and keeps the unfinished rest", () => {
    const { events, rest } = parseSse(
      ': connected\n\nevent: sync:progress\ndata: {"n":1}\n\nevent: a\r\ndata: x\r\ndata: y\r\n\r\nevent: b\ndata: {',
    );
    expect(events).toEqual([
      { event: "sync:progress", data: '{"n":1}' },
      { event: "a", data: "x\ny" },
    ]);
    expect(rest).toBe("event: b\ndata: {");
  });

  it("joins an event split over two reads", () => {
    const first = parseSse("event: done\nda");
    expect(first.events).toEqual([]);
    expect(parseSse(first.rest + "ta: 1\n\n").events).toEqual([{ event: "done", data: "1" }]);
  });
});

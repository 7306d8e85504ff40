import { describe, expect, it } from "vitest";
import { failureKind } from "../../lib/errors";
import { BridgeError } from "../../services/transport";
import { connectionFailureKey, folderCheckKey, visibleEntries } from "./folderChoice";

describe("visibleEntries", () => {
  const entries = [
    { name: ".cache", path: "/h/.cache", readable: true, hidden: true },
    { name: "docs", path: "/h/docs", readable: true, hidden: false },
    { name: "locked", path: "/h/locked", readable: false, hidden: false },
  ];
  it("leaves hidden folders out unless asked, and keeps unreadable ones to show", () => {
    expect(visibleEntries(entries, false).map((e) => e.name)).toEqual(["docs", "locked"]);
    expect(visibleEntries(entries, true)).toHaveLength(3);
  });
});

describe("folderCheckKey", () => {
  it.each([
    [{ ok: true, reason: "" }, ""],
    [{ ok: false, reason: "overlaps" }, "folderCheck.overlaps"],
    [{ ok: false, reason: "link" }, "folderCheck.link"],
    [{ ok: false, reason: "something-new" }, "folderCheck.other"],
  ])("%j -> %j", (check, key) => {
    expect(folderCheckKey({ path: "/p", detail: "", ...check })).toBe(key);
  });
});

describe("connection failures", () => {
  it.each([
    ["refused-key", "connection.refused-key"],
    ["unreachable", "connection.unreachable"],
    ["timed-out", "connection.timed-out"],
    ["canceled", "connection.other"],
  ])("kind %j is said by %j", (kind, key) => {
    expect(connectionFailureKey({ kind, detail: "d" })).toBe(key);
  });

  it("reads the kind from either shell's rejection, and none from a bare text", () => {
    const detail = "failed to list collections: API error (401): invalid API key";
    expect(failureKind(new BridgeError(detail, "refused-key"))).toEqual({ kind: "refused-key", detail });
    expect(failureKind({ message: detail, kind: "refused-key", detail })).toEqual({
      kind: "refused-key",
      detail,
    });
    expect(failureKind(detail)).toBeNull();
    expect(failureKind(new BridgeError(detail))).toBeNull();
  });
});

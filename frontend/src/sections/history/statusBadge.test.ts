import { describe, expect, it } from "vitest";
import { statusBadgeVariant } from "./statusBadge";

describe("statusBadgeVariant", () => {
  it.each([
    ["synced", "default"],
    ["SYNCED", "default"],
    ["Indexed", "default"],
    ["failed", "destructive"],
    ["pending", "secondary"],
    ["uploading", "outline"],
    ["", "outline"],
    [undefined, "outline"],
  ])("%j is %s", (status, variant) => {
    expect(statusBadgeVariant(status)).toBe(variant);
  });
});

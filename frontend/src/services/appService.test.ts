import { describe, expect, it } from "vitest";
import { createAppService } from "./appService";
import type { Transport } from "./transport";
import type { SyncProgress } from "./types";

describe("sync:progress", () => {
  it("keeps the error list of the last event that carried one", () => {
    const handlers = new Map<string, (p: unknown) => void>();
    const transport: Transport = {
      call: async () => null,
      on: (event, handler) => {
        handlers.set(event, handler as (p: unknown) => void);
        return () => handlers.delete(event);
      },
    };
    const seen: SyncProgress[] = [];
    createAppService(transport).onSyncProgress((p) => seen.push(p));
    const emit = handlers.get("sync:progress")!;
    emit({ phase: "uploading", errorCount: 1, errors: [{ file: "a.txt", message: "no" }] });
    emit({ phase: "uploading", errorCount: 1, processedFiles: 5 });
    emit({ phase: "complete", errorCount: 0, errors: [] });
    expect(seen.map((p) => p.errors.length)).toEqual([1, 1, 0]);
    expect(seen[1].errors[0]).toEqual({ file: "a.txt", message: "no" });
  });
});

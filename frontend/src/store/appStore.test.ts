import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventHandler, Transport } from "../services/transport";
import { createAppService } from "../services/appService";
import { emptyProgress } from "../services/types";
import { COLLECTIONS_TIMEOUT_MS, createAppStore } from "./appStore";

type Answer = unknown | ((...args: unknown[]) => unknown);

/** A transport that answers bound methods from a table and lets a test send events. */
class FakeTransport implements Transport {
  calls: Array<{ method: string; args: unknown[] }> = [];
  answers = new Map<string, Answer>();
  handlers = new Map<string, Set<EventHandler>>();

  async call(method: string, ...args: unknown[]) {
    this.calls.push({ method, args });
    if (!this.answers.has(method)) return null;
    const answer = this.answers.get(method);
    return typeof answer === "function" ? await answer(...args) : answer;
  }
  on(event: string, handler: EventHandler) {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }
  emit(event: string, payload?: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload);
  }
  called(method: string) {
    return this.calls.filter((c) => c.method === method);
  }
}

const NOW_MS = 1_750_000_000_000;
const configured = {
  serverUrl: "http://127.0.0.1:9/tarnwick/rag/api",
  hasApiKey: true,
  syncFolders: [
    { folderPath: "/data/a", collectionId: "c1", collectionName: "One", fileTypes: [".pdf"] },
    { folderPath: "/data/b", collectionId: "c2" },
  ],
  syncMode: "scheduled",
  syncInterval: 60,
  fileTypes: [".pdf", ".md"],
};
const rejectWith = (text: string) => () => Promise.reject(text);
const flush = () => new Promise((r) => setTimeout(r, 0));

let transport: FakeTransport;
let store: ReturnType<typeof createAppStore>;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  transport = new FakeTransport();
  const service = createAppService(transport, () => NOW_MS);
  store = createAppStore(() => service);
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

describe("fetchConfig", () => {
  it("shows the wizard for an empty configuration without listing collections", async () => {
    transport.answers.set("GetConfig", {
      serverUrl: "",
      hasApiKey: false,
      syncFolders: [],
      syncMode: "manual",
    });
    await store.getState().fetchConfig();
    const s = store.getState();
    expect(s).toMatchObject({ page: "setup", isConfigured: false, loading: false, error: "" });
    expect(s.config?.syncInterval).toBe(0);
    expect(transport.called("ListCollections")).toHaveLength(0);
  });

  it("keeps no key: only whether one is stored", async () => {
    transport.answers.set("GetConfig", { ...configured, apiKey: "leaked" });
    await store.getState().fetchConfig();
    expect(JSON.stringify(store.getState().config)).not.toContain("leaked");
    expect(store.getState().config?.hasApiKey).toBe(true);
  });

  it("lists collections with the stored credentials and chooses the page by folders", async () => {
    transport.answers.set("GetConfig", { ...configured, syncFolders: [] });
    transport.answers.set("ListCollections", [{ id: "c1", name: "One" }]);
    await store.getState().fetchConfig();
    expect(transport.called("ListCollections")[0].args).toEqual([]);
    expect(store.getState()).toMatchObject({ page: "setup", isConfigured: false });
    expect(store.getState().collections).toEqual([{ id: "c1", name: "One", description: "" }]);

    transport.answers.set("GetConfig", configured);
    await store.getState().fetchConfig();
    expect(store.getState()).toMatchObject({ page: "sync", isConfigured: true, loading: false });
  });

  it("keeps the old collections when listing fails, and says so on the console", async () => {
    transport.answers.set("GetConfig", configured);
    transport.answers.set("ListCollections", [{ id: "c1", name: "One", description: "d" }]);
    await store.getState().fetchConfig();
    transport.answers.set("ListCollections", rejectWith("server down"));
    await store.getState().fetchConfig();
    expect(store.getState().collections).toEqual([{ id: "c1", name: "One", description: "d" }]);
    expect(store.getState().page).toBe("sync");
    expect(consoleError).toHaveBeenCalledWith("Failed to fetch collections:", "server down");
  });

  it("shows the first screen while the listing hangs, gives up after a few seconds, and a retry lists", async () => {
    vi.useFakeTimers();
    try {
      transport.answers.set("GetConfig", configured);
      transport.answers.set("ListCollections", () => new Promise(() => {}));
      const loaded = store.getState().fetchConfig();
      await vi.advanceTimersByTimeAsync(0);
      expect(store.getState()).toMatchObject({ page: "sync", loading: false, isConfigured: true });
      expect(store.getState().collectionsError).toBe("");

      await vi.advanceTimersByTimeAsync(COLLECTIONS_TIMEOUT_MS);
      await loaded;
      expect(COLLECTIONS_TIMEOUT_MS).toBeLessThanOrEqual(5000);
      expect(store.getState().collectionsError).toBe("The server did not answer in time");

      // The retry button's call: names the listing knows reach folders without one.
      transport.answers.set("ListCollections", [{ id: "c2", name: "Two" }]);
      await store.getState().fetchCollections();
      const s = store.getState();
      expect(s.collectionsError).toBe("");
      expect(s.config?.syncFolders.map((f) => f.collectionName)).toEqual(["One", "Two"]);
      expect(s.collections).toEqual([{ id: "c2", name: "Two", description: "" }]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["config unreadable", "config unreadable"],
    ["", "Failed to load configuration"],
  ])("a failed load (%j) sets the error and leaves the page", async (text, shown) => {
    transport.answers.set("GetConfig", rejectWith(text));
    await expect(store.getState().fetchConfig()).resolves.toBeUndefined();
    expect(store.getState()).toMatchObject({ page: "setup", loading: false, error: shown, config: null });
  });
});

describe("saving", () => {
  it("sends exactly the five ConfigInput members, 15 minutes by default, then reloads", async () => {
    transport.answers.set("GetConfig", configured);
    await store.getState().saveConfig({
      serverUrl: "u",
      apiKey: " ",
      syncFolders: [{ folderPath: "/x", collectionId: "c" }],
      syncMode: "manual",
      fileTypes: [".pdf"],
    });
    expect(transport.called("SetConfig")[0].args).toEqual([
      {
        serverUrl: "u",
        apiKey: " ",
        syncFolders: [{ folderPath: "/x", collectionId: "c" }],
        syncMode: "manual",
        syncInterval: 15,
      },
    ]);
    expect(transport.calls.map((c) => c.method)).toEqual(["SetConfig", "GetConfig", "ListCollections"]);
    expect(store.getState()).toMatchObject({ loading: false, page: "sync" });
  });

  it.each([
    ["invalid sync mode", "invalid sync mode"],
    ["", "Failed to save configuration"],
  ])("a failed save (%j) sets the error, ends loading and rejects", async (text, shown) => {
    transport.answers.set("SetConfig", rejectWith(text));
    const before = store.getState().configVersion;
    await expect(store.getState().saveConfig({ ...configured })).rejects.toBe(text);
    expect(store.getState()).toMatchObject({ loading: false, error: shown, configVersion: before });
    expect(transport.called("GetConfig")).toHaveLength(0);
  });

  it("addFolder keeps interval, global and per-folder types and appends the new folder", async () => {
    transport.answers.set("GetConfig", configured);
    await store.getState().fetchConfig();
    await store.getState().addFolder("/data/a", "c9");
    expect(transport.called("SetConfig")[0].args[0]).toEqual({
      serverUrl: configured.serverUrl,
      syncFolders: [
        { folderPath: "/data/a", collectionId: "c1", fileTypes: [".pdf"] },
        { folderPath: "/data/b", collectionId: "c2" },
        { folderPath: "/data/a", collectionId: "c9", fileTypes: [] },
      ],
      syncMode: "scheduled",
      syncInterval: 60,
    });
  });

  it("removeFolder drops every entry with exactly that path", async () => {
    transport.answers.set("GetConfig", {
      ...configured,
      syncFolders: [...configured.syncFolders, { folderPath: "/data/a", collectionId: "c3" }],
    });
    await store.getState().fetchConfig();
    await store.getState().removeFolder("/data/a");
    const sent = transport.called("SetConfig")[0].args[0] as { syncFolders: unknown[] };
    expect(sent.syncFolders).toEqual([{ folderPath: "/data/b", collectionId: "c2" }]);
  });

  it("folder changes fail without a loaded configuration", async () => {
    await expect(store.getState().addFolder("/x", "c")).rejects.toThrow("No configuration available");
    await expect(store.getState().removeFolder("/x")).rejects.toThrow("No configuration available");
    expect(transport.called("SetConfig")).toHaveLength(0);
  });
});

describe("sync control", () => {
  it.each([
    ["startSync", "StartSync", "Failed to start sync"],
    ["startFolderSync", "StartFolderSync", "Failed to start folder sync"],
    ["stopSync", "StopSync", "Failed to stop sync"],
  ] as const)("%s shows the failure's text or its fallback", async (action, method, fallback) => {
    transport.answers.set(method, rejectWith("sync already in progress"));
    await expect(store.getState()[action]("/f")).rejects.toBe("sync already in progress");
    expect(store.getState().error).toBe("sync already in progress");
    transport.answers.set(method, rejectWith(""));
    await expect(store.getState()[action]("/f")).rejects.toBe("");
    expect(store.getState().error).toBe(fallback);
    expect(store.getState().isSyncing).toBe(false);
  });

  it("a started run is taken to be going and clears the error", async () => {
    store.setState({ error: "old" });
    await store.getState().startFolderSync("/data/a");
    expect(transport.called("StartFolderSync")[0].args).toEqual(["/data/a"]);
    expect(store.getState()).toMatchObject({ isSyncing: true, error: "" });
    await store.getState().stopSync();
    expect(store.getState().isSyncing).toBe(true);
  });

  it("a run that ends before StartSync answers does not stay syncing", async () => {
    store.getState().initializeListeners();
    transport.answers.set("GetSyncStatus", { isSyncing: false, lastSyncTime: 1_700_000_000 });
    transport.answers.set("StartSync", () => {
      transport.emit("sync:progress", { totalFiles: 1, processedFiles: 1, phase: "complete", errors: [] });
      transport.emit("sync:complete", { success: true });
      return null;
    });
    await store.getState().startSync();
    await flush();
    expect(store.getState().isSyncing).toBe(false);
    expect(store.getState().syncProgress.phase).toBe("completed");
  });

  it("fetchSyncStatus reads seconds and treats 0 or null as never", async () => {
    transport.answers.set("GetSyncStatus", { isSyncing: true, lastSyncTime: 1_700_000_000 });
    await store.getState().fetchSyncStatus();
    expect(store.getState().isSyncing).toBe(true);
    expect(store.getState().lastSyncTime?.getTime()).toBe(1_700_000_000_000);
    for (const lastSyncTime of [0, null, undefined]) {
      transport.answers.set("GetSyncStatus", { lastSyncTime });
      await store.getState().fetchSyncStatus();
      expect(store.getState()).toMatchObject({ isSyncing: false, lastSyncTime: null });
    }
    transport.answers.set("GetSyncStatus", rejectWith("boom"));
    await store.getState().fetchSyncStatus();
    expect(consoleError).toHaveBeenCalledWith("Failed to fetch sync status:", "boom");
  });
});

describe("collections", () => {
  it("keeps why they could not be listed, and a retry clears it", async () => {
    transport.answers.set("GetConfig", configured);
    transport.answers.set("ListCollections", rejectWith("failed to list collections: connection refused"));
    await store.getState().fetchConfig();
    expect(store.getState().collectionsError).toBe("failed to list collections: connection refused");
    transport.answers.set("ListCollections", [{ id: "c1", name: "One" }]);
    await store.getState().fetchCollections();
    expect(store.getState()).toMatchObject({
      collectionsError: "",
      collections: [{ id: "c1", name: "One" }],
    });
  });
});

describe("events", () => {
  it("normalise payloads and move the run through its states", async () => {
    const stop = store.getState().initializeListeners();
    transport.emit("sync:progress", { totalFiles: 3, errors: [{ file: "a.pdf" }] });
    expect(store.getState().isSyncing).toBe(true);
    expect(store.getState().syncProgress).toEqual({
      ...emptyProgress(),
      totalFiles: 3,
      errors: [{ file: "a.pdf", message: "" }],
      errorCount: 1,
    });

    transport.answers.set("GetSyncedFiles", null);
    store.setState({ syncedFiles: [{} as never], error: "stale" });
    transport.emit("sync:complete", { success: true });
    expect(store.getState()).toMatchObject({ isSyncing: false, error: "" });
    expect(store.getState().lastSyncTime?.getTime()).toBe(NOW_MS - (NOW_MS % 1000));
    expect(store.getState().syncProgress).toEqual({ ...emptyProgress(), phase: "completed" });
    await flush();
    expect(transport.called("GetSyncedFiles")).toHaveLength(1);
    expect(store.getState().syncedFiles).toEqual([]);

    transport.emit("sync:progress", { phase: "scanning" });
    transport.emit("sync:error", {});
    expect(store.getState()).toMatchObject({ isSyncing: false, error: "Unknown sync error" });
    transport.emit("sync:error", { error: "sync completed with 2 errors" });
    expect(store.getState().error).toBe("sync completed with 2 errors");

    transport.emit("sync:progress", { phase: "uploading" });
    transport.emit("sync:cancelled", { message: "Sync cancelled by user" });
    expect(store.getState()).toMatchObject({ isSyncing: false, error: "" });
    expect(store.getState().syncProgress.phase).toBe("cancelled");

    stop();
    for (const set of transport.handlers.values()) expect(set.size).toBe(0);
  });

  it("carry the bytes, the pace and the running folder", () => {
    store.getState().initializeListeners();
    const payload = {
      totalFiles: 10,
      processedFiles: 2,
      doneFiles: 4,
      phase: "uploading",
      totalBytes: 5000,
      processedBytes: 2500,
      bytesPerSecond: 1000,
      etaSeconds: 3,
      folder: "/data/b",
      folderIndex: 2,
      folderCount: 3,
      folderTotalFiles: 6,
      folderDoneFiles: 3,
      folderFailedFiles: 1,
      folderTotalBytes: 4000,
      folderProcessedBytes: 1500,
    };
    transport.emit("sync:progress", payload);
    expect(store.getState().syncProgress).toEqual({ ...emptyProgress(), ...payload });
    // Unknown stays unknown, and nonsense is no number.
    transport.emit("sync:progress", { ...payload, etaSeconds: null, bytesPerSecond: "fast" });
    expect(store.getState().syncProgress).toMatchObject({ etaSeconds: null, bytesPerSecond: 0 });
  });

  it("end a run stopped by Pause as paused, and Resume takes back what Pause said", async () => {
    store.setState({ config: { ...configured } as never });
    store.getState().initializeListeners();
    transport.emit("sync:paused", { paused: true });
    transport.emit("sync:progress", { phase: "uploading" });
    transport.emit("sync:cancelled", { message: "Sync paused", paused: true });
    expect(store.getState()).toMatchObject({ isSyncing: false, paused: true });
    expect(store.getState().syncProgress.phase).toBe("paused");

    // A start refused while paused leaves a banner that Resume takes away.
    transport.answers.set("StartSync", rejectWith("Syncing is paused"));
    await expect(store.getState().startSync()).rejects.toBeDefined();
    expect(store.getState().error).toBe("Syncing is paused");
    transport.emit("sync:paused", { paused: false });
    expect(store.getState()).toMatchObject({ paused: false, error: "" });
    expect(store.getState().syncProgress.phase).toBe("");

    // Another failure is not the pause's to take away.
    store.setState({ error: "server unreachable", errorIsPause: false });
    transport.emit("sync:paused", { paused: false });
    expect(store.getState().error).toBe("server unreachable");
  });

  it("take each folder's run outcome from the sync status", async () => {
    transport.answers.set("GetSyncStatus", {
      isSyncing: false,
      lastSyncTime: 100,
      folders: { "/data/a": { lastCompleted: 90, outcome: "cancelled" }, "/data/b": { outcome: "odd" } },
    });
    await store.getState().fetchSyncStatus();
    expect(store.getState().folderStates).toEqual({
      "/data/a": { lastCompleted: 90, outcome: "cancelled" },
      "/data/b": { lastCompleted: 0, outcome: "" },
    });
  });

  it("keep the total error count when only the latest errors are sent", () => {
    store.getState().initializeListeners();
    transport.emit("sync:progress", {
      totalFiles: 900,
      errors: [{ file: "z", message: "m" }],
      errorCount: 600,
    });
    expect(store.getState().syncProgress.errorCount).toBe(600);
    transport.emit("sync:progress", { errors: [{ file: "z" }], errorCount: "x" });
    expect(store.getState().syncProgress.errorCount).toBe(1);
  });

  it("a run in which every file failed for one reason says that reason; run ends fetch the problems", async () => {
    store.getState().initializeListeners();
    const problems = [
      { file: "a.pdf", folder: "/data/a", message: "m", time: 1_700_000_000, path: "/data/a/a.pdf" },
    ];
    transport.answers.set("GetProblems", problems);
    const down = {
      file: "a.pdf",
      message: "failed to upload: failed to execute request: couldn't connect to server",
    };
    transport.emit("sync:progress", { totalFiles: 2, processedFiles: 0, errors: [down, down] });
    transport.emit("sync:error", { error: "sync completed with 2 errors" });
    expect(store.getState().errorCause).toEqual({
      kind: "unreachable",
      reason: "couldn't connect to server",
    });
    await flush();
    expect(store.getState().problems).toEqual(problems);

    transport.emit("sync:progress", { totalFiles: 2, processedFiles: 1, errors: [down] });
    transport.emit("sync:error", { error: "sync completed with 1 errors" });
    expect(store.getState().errorCause).toBeNull();
  });

  it("a run that fails before StartSync answers keeps its cause", async () => {
    store.getState().initializeListeners();
    const refused = { file: "a", message: "failed to upload: API error (401): invalid API key" };
    transport.answers.set("StartSync", () => {
      transport.emit("sync:progress", { totalFiles: 1, phase: "complete", errors: [refused] });
      transport.emit("sync:error", { error: "sync completed with 1 errors" });
      return null;
    });
    await store.getState().startSync();
    expect(store.getState().errorCause).toEqual({ kind: "unauthorized" });
  });

  it("a native side without GetProblems gives an empty list", async () => {
    transport.answers.set("GetProblems", rejectWith("unknown method: GetProblems"));
    store.setState({ problems: [{ file: "x", folder: "/f", message: "m", time: 1, path: "/f/x" }] });
    await store.getState().fetchProblems();
    expect(store.getState().problems).toEqual([]);
    transport.answers.set("GetProblems", null);
    await store.getState().fetchProblems();
    expect(store.getState().problems).toEqual([]);
  });

  it("a single-folder run that completes records when that folder ran", () => {
    store.setState({ config: { ...configured } as never });
    store.getState().initializeListeners();
    transport.emit("sync:complete", { success: true, folder: "/data/b" });
    expect(store.getState().folderLastRun).toEqual({ "/data/b": NOW_MS / 1000 });
    transport.emit("sync:complete", { success: true });
    expect(Object.keys(store.getState().folderLastRun).sort()).toEqual(["/data/a", "/data/b"]);
  });

  it("a handler that throws is reported and its subscription stays", () => {
    store.getState().initializeListeners();
    let fail = true;
    store.subscribe(() => {
      if (fail) throw new Error("draw failed");
    });
    transport.emit("sync:progress", { phase: "scanning" });
    expect(consoleError).toHaveBeenCalledWith("Error in sync:progress handler:", expect.any(Error));
    fail = false;
    transport.emit("sync:progress", { phase: "uploading" });
    expect(store.getState().syncProgress.phase).toBe("uploading");
  });
});

describe("held deletes", () => {
  const held = {
    folder: "/data/a",
    count: 600,
    examples: ["/data/a/1.pdf", 7, "/data/a/2.pdf"],
    kept: false,
  };

  it("are learnt from the native side at start and from the event, one per folder", async () => {
    transport.answers.set("GetHeldDeletes", [
      held,
      { folder: "", count: 2 },
      { folder: "/data/b", count: 0 },
    ]);
    await store.getState().fetchHeldDeletes();
    expect(store.getState().heldDeletes).toEqual([
      { folder: "/data/a", count: 600, examples: ["/data/a/1.pdf", "/data/a/2.pdf"], kept: false },
    ]);
    const stop = store.getState().initializeListeners();
    transport.emit("sync:confirm-deletes", { folder: "/data/a", count: 601, examples: [] });
    transport.emit("sync:confirm-deletes", { folder: "/data/b", count: 3, examples: ["/data/b/x"] });
    expect(store.getState().heldDeletes.map((h) => [h.folder, h.count])).toEqual([
      ["/data/a", 601],
      ["/data/b", 3],
    ]);
    // A run's end asks again: a yes or a returned file clears a hold.
    transport.answers.set("GetHeldDeletes", []);
    transport.emit("sync:complete", { timestamp: 5 });
    await flush();
    expect(store.getState().heldDeletes).toEqual([]);
    stop();
  });

  it("a native side without GetHeldDeletes holds nothing", async () => {
    transport.answers.set("GetHeldDeletes", rejectWith("unknown method: GetHeldDeletes"));
    await store.getState().fetchHeldDeletes();
    expect(store.getState().heldDeletes).toEqual([]);
  });

  it("yes starts the folder's run; no keeps the copies, still listed as kept", async () => {
    transport.answers.set("GetHeldDeletes", []);
    await store.getState().answerHeldDeletes("/data/a", true);
    expect(transport.called("ConfirmDeletes")).toEqual([
      { method: "ConfirmDeletes", args: ["/data/a", true] },
    ]);
    expect(store.getState()).toMatchObject({ isSyncing: true, runningFolder: "/data/a", heldDeletes: [] });

    transport.answers.set("GetHeldDeletes", [{ ...held, kept: true }]);
    await store.getState().answerHeldDeletes("/data/a", false);
    expect(transport.called("ConfirmDeletes")[1].args).toEqual(["/data/a", false]);
    expect(store.getState().heldDeletes[0]).toMatchObject({ folder: "/data/a", kept: true });
  });

  it("a refused answer says why and changes nothing", async () => {
    transport.answers.set("GetHeldDeletes", [held]);
    await store.getState().fetchHeldDeletes();
    transport.answers.set("ConfirmDeletes", rejectWith("sync already in progress"));
    for (const yes of [true, false]) {
      await expect(store.getState().answerHeldDeletes("/data/a", yes)).rejects.toBe(
        "sync already in progress",
      );
      expect(store.getState().error).toBe("sync already in progress");
      expect(store.getState().heldDeletes).toHaveLength(1);
    }
    expect(store.getState().isSyncing).toBe(false);
  });
});

describe("updateFolder", () => {
  it("changes one folder's collection and own file types and keeps the others", async () => {
    transport.answers.set("GetConfig", configured);
    await store.getState().fetchConfig();
    await store.getState().updateFolder(1, { collectionId: "c9", fileTypes: [".md"] });
    await store.getState().updateFolder(0, { collectionId: "c1" });
    const sent = transport
      .called("SetConfig")
      .map((c) => (c.args[0] as { syncFolders: unknown }).syncFolders);
    expect(sent[0]).toEqual([
      { folderPath: "/data/a", collectionId: "c1", fileTypes: [".pdf"] },
      { folderPath: "/data/b", collectionId: "c9", fileTypes: [".md"] },
    ]);
    expect(sent[1]).toEqual([
      { folderPath: "/data/a", collectionId: "c1" },
      { folderPath: "/data/b", collectionId: "c2" },
    ]);
  });
});

describe("a folder given a new path", () => {
  it("saves the new path in the folder's place with the answer about the old one", async () => {
    transport.answers.set("GetConfig", configured);
    await store.getState().fetchConfig();
    await store
      .getState()
      .updateFolder(
        0,
        { folderPath: "/data/moved", collectionId: "c1" },
        { movedFolders: { "/data/moved": { from: "/data/a", moved: true } } },
      );
    const input = transport.called("SetConfig")[0].args[0] as {
      syncFolders: { folderPath: string }[];
      movedFolders: unknown;
    };
    expect(input.syncFolders.map((f) => f.folderPath)).toEqual(["/data/moved", "/data/b"]);
    expect(input.movedFolders).toEqual({ "/data/moved": { from: "/data/a", moved: true } });
  });
});

describe("navigation from the desktop shell", () => {
  it("passes known sections on and ignores anything else", () => {
    const seen: string[] = [];
    const stop = createAppService(transport).onNavigate((s) => seen.push(s));
    for (const payload of [
      { section: "folders" },
      { section: "logs" },
      { section: "nowhere" },
      null,
      "folders",
    ]) {
      transport.emit("app:navigate", payload);
    }
    stop();
    transport.emit("app:navigate", { section: "settings" });
    expect(seen).toEqual(["folders", "logs"]);
  });
});

describe("desktop", () => {
  it("is what the native side says, and stays off when it cannot say", async () => {
    expect(store.getState().desktop).toBe(false);
    transport.answers.set("IsDesktop", true);
    await store.getState().fetchDesktop();
    expect(store.getState().desktop).toBe(true);

    store.setState({ desktop: false });
    transport.answers.set("IsDesktop", rejectWith("unknown method: IsDesktop"));
    await store.getState().fetchDesktop();
    expect(store.getState().desktop).toBe(false);
    transport.answers.set("IsDesktop", "yes");
    await store.getState().fetchDesktop();
    expect(store.getState().desktop).toBe(false);
  });
});

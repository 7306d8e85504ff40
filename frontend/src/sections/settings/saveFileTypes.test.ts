import { describe, expect, it } from "vitest";
import { createAppService, toConfigInput } from "../../services/appService";
import type { Transport } from "../../services/transport";
import { createAppStore } from "../../store/appStore";

const draft = {
  serverUrl: "https://docs.example/tarnwick/rag/api",
  apiKey: "k",
  syncFolders: [{ folderPath: "/a", collectionId: "c1" }],
  syncMode: "manual",
  fileTypes: [".pdf", ".odt"],
};

describe("global file types in SetConfig", () => {
  it("are left out unless asked for, so other saves keep the stored list", () => {
    expect(toConfigInput(draft)).not.toHaveProperty("fileTypes");
    expect(toConfigInput(draft, { sendFileTypes: false })).not.toHaveProperty("fileTypes");
    expect(toConfigInput(draft, { sendFileTypes: true }).fileTypes).toEqual([".pdf", ".odt"]);
    expect(toConfigInput({ ...draft, fileTypes: undefined }, { sendFileTypes: true }).fileTypes).toEqual([]);
  });

  it("the key goes only when the draft has one: absent keeps the stored key, an empty text clears it", () => {
    expect(toConfigInput({ ...draft, apiKey: undefined })).not.toHaveProperty("apiKey");
    expect(toConfigInput(draft).apiKey).toBe("k");
    expect(toConfigInput({ ...draft, apiKey: "" }).apiKey).toBe("");
  });

  it("parallelUploads and notifyOnSuccess go only when the draft has them, so other saves keep the stored values", () => {
    expect(toConfigInput(draft)).not.toHaveProperty("parallelUploads");
    expect(toConfigInput(draft)).not.toHaveProperty("notifyOnSuccess");
    expect(toConfigInput({ ...draft, parallelUploads: 2 }).parallelUploads).toBe(2);
    expect(toConfigInput({ ...draft, notifyOnSuccess: false }).notifyOnSuccess).toBe(false);
  });

  it("travel from saveConfig to the bridge call; addFolder does not send them", async () => {
    const calls: { method: string; args: unknown[] }[] = [];
    const transport: Transport = {
      call: async (method: string, ...args: unknown[]) => {
        calls.push({ method, args });
        if (method === "GetConfig") return { ...draft, syncFolders: draft.syncFolders, syncInterval: 15 };
        return method === "ListCollections" ? [] : null;
      },
      on: () => () => {},
    };
    const service = createAppService(transport);
    const store = createAppStore(() => service);

    await store.getState().saveConfig(draft, { sendFileTypes: true });
    await store.getState().addFolder("/b", "c2", [".md"]);

    const sent = calls
      .filter((c) => c.method === "SetConfig")
      .map((c) => c.args[0] as Record<string, unknown>);
    expect(sent).toHaveLength(2);
    expect(sent[0]!.fileTypes).toEqual([".pdf", ".odt"]);
    expect(sent[1]).not.toHaveProperty("fileTypes");
  });
});

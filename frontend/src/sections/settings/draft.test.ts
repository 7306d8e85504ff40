import { describe, expect, it } from "vitest";
import { buildDraft, isFormEmpty } from "./draft";

const normalize = (u: string) => (u === "" ? "" : `${u.replace(/\/+$/, "")}/norm`);

const stored = {
  serverUrl: "https://docs.example",
  hasApiKey: true,
  syncFolders: [
    { folderPath: "/a", collectionId: "c1", collectionName: "One", fileTypes: [".md"] },
    { folderPath: "/b", collectionId: "c2" },
  ],
  syncMode: "manual",
  syncInterval: 60,
  fileTypes: [".pdf", ".xml"],
};

describe("buildDraft", () => {
  it("takes untouched members from the stored configuration and leaves the key out", () => {
    expect(buildDraft({}, stored, normalize)).toEqual({
      // As stored: a stored address spelled otherwise must not read as a new server.
      serverUrl: "https://docs.example",
      syncFolders: [
        { folderPath: "/a", collectionId: "c1", fileTypes: [".md"] },
        { folderPath: "/b", collectionId: "c2" },
      ],
      syncMode: "manual",
      syncInterval: 60,
      fileTypes: [".pdf", ".xml"],
    });
  });

  it("keeps the stored address when the typed one is the same server", () => {
    expect(buildDraft({ serverUrl: "https://docs.example/" }, stored, normalize).serverUrl).toBe(
      "https://docs.example",
    );
    expect(buildDraft({ serverUrl: "https://other.example" }, stored, normalize).serverUrl).toBe(
      "https://other.example/norm",
    );
  });

  it("prefers the form, an empty text included", () => {
    const draft = buildDraft(
      { serverUrl: "", syncMode: "watcher", syncInterval: 5, fileTypes: [] },
      stored,
      normalize,
    );
    expect(draft).toMatchObject({
      serverUrl: "",
      syncMode: "watcher",
      syncInterval: 5,
      fileTypes: [],
    });
  });

  it.each([
    ["a typed key is sent", "sk_new", { apiKey: "sk_new" }],
    ["an empty field keeps the stored key", "", {}],
    ["an untouched field keeps it", undefined, {}],
  ])("%s", (_name, typed, sent) => {
    const draft = buildDraft(typed === undefined ? {} : { apiKey: typed }, stored, normalize);
    expect(draft.apiKey === undefined ? {} : { apiKey: draft.apiKey }).toEqual(sent);
  });

  it("falls back to defaults when nothing is stored", () => {
    expect(buildDraft({}, {}, normalize)).toEqual({
      serverUrl: "",
      syncFolders: [],
      syncMode: "manual",
      syncInterval: 15,
      fileTypes: [],
    });
  });
});

describe("isFormEmpty", () => {
  it("counts a member set back to the stored value as a change", () => {
    expect(isFormEmpty({})).toBe(true);
    expect(isFormEmpty({ syncMode: "manual" })).toBe(false);
  });
});

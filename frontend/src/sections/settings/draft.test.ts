import { describe, expect, it } from "vitest";
import { buildDraft, isFormEmpty } from "./draft";

const normalize = (u: string) => (u === "" ? "" : `${u.replace(/\/+$/, "")}/norm`);

const stored = {
  serverUrl: "https://docs.example",
  apiKey: "sk_stored",
  syncFolders: [
    { folderPath: "/a", collectionId: "c1", collectionName: "One", fileTypes: [".md"] },
    { folderPath: "/b", collectionId: "c2" },
  ],
  syncMode: "manual",
  syncInterval: 60,
  fileTypes: [".pdf", ".xml"],
};

describe("buildDraft", () => {
  it("takes untouched members from the stored configuration", () => {
    expect(buildDraft({}, stored, normalize)).toEqual({
      serverUrl: "https://docs.example/norm",
      apiKey: "sk_stored",
      syncFolders: [
        { folderPath: "/a", collectionId: "c1", fileTypes: [".md"] },
        { folderPath: "/b", collectionId: "c2" },
      ],
      syncMode: "manual",
      syncInterval: 60,
      fileTypes: [".pdf", ".xml"],
    });
  });

  it("prefers the form, an empty text included", () => {
    const draft = buildDraft(
      { serverUrl: "", apiKey: "", syncMode: "watcher", syncInterval: 5, fileTypes: [] },
      stored,
      normalize,
    );
    expect(draft).toMatchObject({
      serverUrl: "",
      apiKey: "",
      syncMode: "watcher",
      syncInterval: 5,
      fileTypes: [],
    });
  });

  it("falls back to defaults when nothing is stored", () => {
    expect(buildDraft({}, {}, normalize)).toEqual({
      serverUrl: "",
      apiKey: "",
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

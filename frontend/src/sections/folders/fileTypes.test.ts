import { describe, expect, it } from "vitest";
import {
  allGroupExtensions,
  fileTypeGroups,
  isGroupTicked,
  toggleGroupInDialog,
  toggleGroupInSettings,
} from "./fileTypes";

const group = (label: string) => fileTypeGroups.find((g) => g.label === label)!;
// The stored default list (configuration defaults) holds extensions outside every group.
const storedDefault = [
  ".pdf",
  ".docx",
  ".xlsx",
  ".pptx",
  ".txt",
  ".md",
  ".markdown",
  ".html",
  ".htm",
  ".csv",
  ".json",
  ".xml",
  ".rtf",
  ".eml",
];

describe("fileTypeGroups", () => {
  it("offers fourteen distinct lower-case extensions", () => {
    expect(allGroupExtensions).toHaveLength(14);
    expect(new Set(allGroupExtensions).size).toBe(14);
    for (const e of allGroupExtensions) expect(e).toMatch(/^\.[a-z]+$/);
  });
});

describe("add-folder dialog selection", () => {
  it("unticking Text leaves eleven, in table order", () => {
    const sel = toggleGroupInDialog(allGroupExtensions, group("Text"));
    expect(sel).toHaveLength(11);
    expect(sel).toEqual(allGroupExtensions.filter((e) => ![".txt", ".md", ".markdown"].includes(e)));
  });

  it("re-ticking a group appends it at the end of the selection", () => {
    let sel = toggleGroupInDialog(allGroupExtensions, group("PDF"));
    sel = toggleGroupInDialog(sel, group("PDF"));
    expect(sel.at(-1)).toBe(".pdf");
    expect(sel.slice(0, -1)).toEqual(allGroupExtensions.slice(1));
  });

  it("a partly selected group is ticked and a click removes all of it", () => {
    const sel = [".md", ".pdf"];
    expect(isGroupTicked(sel, group("Text"))).toBe(true);
    expect(toggleGroupInDialog(sel, group("Text"))).toEqual([".pdf"]);
  });

  it("unticking every group leaves nothing", () => {
    let sel: string[] = [...allGroupExtensions];
    for (const g of fileTypeGroups) sel = toggleGroupInDialog(sel, g);
    expect(sel).toEqual([]);
  });
});

describe("settings selection", () => {
  it("with the stored default list every group but OpenDocument is ticked", () => {
    const ticked = fileTypeGroups.filter((g) => isGroupTicked(storedDefault, g)).map((g) => g.label);
    expect(ticked).toEqual(["PDF", "Word Docs", "PowerPoint", "Text", "Web", "Data", "Email"]);
  });

  it("ticking OpenDocument adds its three and keeps extensions outside the groups", () => {
    const sel = toggleGroupInSettings(storedDefault, group("OpenDocument"));
    expect(sel).toEqual([...storedDefault, ".odt", ".ods", ".odp"]);
  });

  it("a partly stored group is completed rather than removed; a full one is removed", () => {
    const partial = [".xml", ".md"];
    const completed = toggleGroupInSettings(partial, group("Text"));
    expect(completed).toEqual([".xml", ".md", ".txt", ".markdown"]);
    expect(toggleGroupInSettings(completed, group("Text"))).toEqual([".xml"]);
  });
});

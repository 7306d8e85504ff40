export interface FileTypeGroup {
  label: string;
  /** The group's text key under "fileGroups". */
  key: string;
  extensions: readonly string[];
}

export const fileTypeGroups: readonly FileTypeGroup[] = [
  { label: "PDF", key: "pdf", extensions: [".pdf"] },
  { label: "Word Docs", key: "word", extensions: [".docx"] },
  { label: "PowerPoint", key: "powerpoint", extensions: [".pptx"] },
  { label: "OpenDocument", key: "openDocument", extensions: [".odt", ".ods", ".odp"] },
  { label: "Text", key: "text", extensions: [".txt", ".md", ".markdown"] },
  { label: "Web", key: "web", extensions: [".html", ".htm"] },
  { label: "Data", key: "data", extensions: [".csv", ".json"] },
  { label: "Email", key: "email", extensions: [".eml"] },
];

export const allGroupExtensions: readonly string[] = fileTypeGroups.flatMap((g) => g.extensions);

/** A group shows ticked as soon as one of its extensions is selected. */
export function isGroupTicked(selected: readonly string[], group: FileTypeGroup): boolean {
  return group.extensions.some((e) => selected.includes(e));
}

/** Appends the group's missing extensions, keeping the order in which extensions entered the selection. */
export function addGroup(selected: readonly string[], group: FileTypeGroup): string[] {
  return [...selected, ...group.extensions.filter((e) => !selected.includes(e))];
}

export function removeGroup(selected: readonly string[], group: FileTypeGroup): string[] {
  return selected.filter((e) => !group.extensions.includes(e));
}

/** Add-folder dialog: the box reads as ticked when any extension is in, so a click on it removes them all. */
export function toggleGroupInDialog(selected: readonly string[], group: FileTypeGroup): string[] {
  return isGroupTicked(selected, group) ? removeGroup(selected, group) : addGroup(selected, group);
}

/** Settings: only a fully selected group is removed; a partial one is completed. */
export function toggleGroupInSettings(selected: readonly string[], group: FileTypeGroup): string[] {
  const all = group.extensions.every((e) => selected.includes(e));
  return all ? removeGroup(selected, group) : addGroup(selected, group);
}

export type SectionId = "folders" | "settings" | "last-synced" | "logs";

export const SECTION_IDS: SectionId[] = ["folders", "settings", "last-synced", "logs"];

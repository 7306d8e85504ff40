import type { ConfigDraft, ConfigResponse, ConnectionSettings } from "../../services/types";

/** The settings the user changed; members never touched stay absent. */
export interface SettingsForm {
  serverUrl?: string;
  apiKey?: string;
  syncMode?: string;
  syncInterval?: number;
  fileTypes?: string[];
  parallelUploads?: number;
  notifyOnSuccess?: boolean;
  connection?: Partial<ConnectionSettings>;
}

export function isFormEmpty(form: SettingsForm): boolean {
  return Object.keys(form).length === 0;
}

type SentWhenChanged = "apiKey" | "parallelUploads" | "notifyOnSuccess" | "connection";

/** The saved settings: each member from the form when the user touched it, else as stored. */
export function buildDraft(
  form: SettingsForm,
  config: Partial<ConfigResponse>,
  normalizeServerUrl: (url: string) => string,
): Required<Omit<ConfigDraft, SentWhenChanged>> & Pick<ConfigDraft, SentWhenChanged> {
  const stored = config.serverUrl ?? "";
  const typed = form.serverUrl === undefined ? undefined : normalizeServerUrl(form.serverUrl);
  return {
    // The same address spelled otherwise stays as stored, and with it the stored key.
    serverUrl: typed === undefined || typed === normalizeServerUrl(stored) ? stored : typed,
    syncFolders: (config.syncFolders ?? []).map((f) => ({
      folderPath: f.folderPath,
      collectionId: f.collectionId,
      ...(f.fileTypes ? { fileTypes: f.fileTypes } : {}),
    })),
    syncMode: form.syncMode ?? config.syncMode ?? "manual",
    syncInterval: form.syncInterval ?? config.syncInterval ?? 15,
    fileTypes: form.fileTypes ?? config.fileTypes ?? [],
    // Sent only when changed here: absent keeps the stored value.
    ...(form.apiKey ? { apiKey: form.apiKey } : {}),
    ...(form.parallelUploads !== undefined ? { parallelUploads: form.parallelUploads } : {}),
    ...(form.notifyOnSuccess !== undefined ? { notifyOnSuccess: form.notifyOnSuccess } : {}),
    ...(form.connection !== undefined ? { connection: form.connection } : {}),
  };
}

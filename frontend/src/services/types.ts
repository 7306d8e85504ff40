// Records exchanged with the native side, mirroring its JSON keys.

export interface SyncFolderInfo {
  folderPath: string;
  collectionId: string;
  collectionName?: string;
  fileTypes?: string[];
}

export interface ConfigResponse {
  serverUrl: string;
  apiKey: string;
  syncFolders: SyncFolderInfo[];
  syncMode: string;
  syncInterval: number;
  fileTypes: string[];
  /** Uploads at once, 1-8; absent from an older program. */
  parallelUploads?: number;
}

export interface Collection {
  id: string;
  name: string;
  description: string;
}

export interface SyncStatusResponse {
  isSyncing: boolean;
  lastSyncTime: number | null;
}

export interface SyncedFileResponse {
  localPath: string;
  remoteFileId: string;
  collectionId: string;
  status: string;
  syncedAt: number;
}

export interface LogEntry {
  timestamp: number;
  level: string;
  message: string;
}

export interface SyncErrorEntry {
  file: string;
  message: string;
}

export interface SyncProgress {
  totalFiles: number;
  processedFiles: number;
  currentFile: string;
  phase: string;
  /** The most recent per-file errors of the run (the native side may send only the last ones). */
  errors: SyncErrorEntry[];
  /** All per-file errors of the run so far; at least errors.length. */
  errorCount: number;
}

/** One file that failed in its folder's last run, as GetProblems lists it. */
export interface Problem {
  file: string;
  folder: string;
  message: string;
  /** Whole seconds since the Unix epoch. */
  time: number;
}

export interface SyncCompletePayload {
  timestamp: number;
  /** The folder of a single-folder run; empty for a full run. */
  folder: string;
}

export interface SyncErrorPayload {
  error: string;
}

/** One folder of a settings draft. */
export interface DraftFolder {
  folderPath: string;
  collectionId: string;
  fileTypes?: string[];
}

/** What a screen hands to saveConfig. */
export interface ConfigDraft {
  serverUrl: string;
  apiKey: string;
  syncFolders: DraftFolder[];
  syncMode: string;
  syncInterval?: number;
  fileTypes?: string[];
  parallelUploads?: number;
}

/** The argument of SetConfig. */
export interface ConfigInput {
  serverUrl: string;
  apiKey: string;
  syncFolders: DraftFolder[];
  syncMode: string;
  syncInterval: number;
  /** Replaces the stored global extension list; left out, the stored list stays. */
  fileTypes?: string[];
  /** Left out, the stored value stays. */
  parallelUploads?: number;
}

export interface SaveOptions {
  /** Send the draft's global file types; only Settings does, and only when the user changed them. */
  sendFileTypes?: boolean;
}

export const emptyProgress = (): SyncProgress => ({
  totalFiles: 0,
  processedFiles: 0,
  currentFile: "",
  phase: "",
  errors: [],
  errorCount: 0,
});

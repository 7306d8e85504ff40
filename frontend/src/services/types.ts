// Records exchanged with the native side, mirroring its JSON keys.

export interface SyncFolderInfo {
  folderPath: string;
  collectionId: string;
  collectionName?: string;
  fileTypes?: string[];
  /** The folder's own ignore patterns, added to the global ones. */
  ignorePatterns?: string[];
}

/** What is left out of every folder, and the size limit. */
export interface IgnoreSettings {
  ignorePatterns: string[];
  useDefaultIgnores: boolean;
  skipHidden: boolean;
  /** In MB; 0 for no limit. */
  maxFileSizeMb: number;
}

/** How the program reaches the server. */
export interface ConnectionSettings {
  /** A PEM file of CA certificates trusted besides the system's; "" for none. */
  caCertFile: string;
  /** One server certificate trusted by its SHA-256 fingerprint ("AB:CD:…"); "" for none. */
  trustedCertSha256: string;
  /** "system", "none", or a proxy's http:// or socks5:// address. */
  proxy: string;
  /** KiB/s for all uploads together; 0 for no limit. */
  uploadLimitKbps: number;
}

/** The certificate a server shows, read before the user decides to trust it. */
export interface ServerCertificate {
  fingerprint: string;
  subject: string;
  issuer: string;
  expiresAt: string;
}

export interface ConfigResponse extends IgnoreSettings, Partial<ConnectionSettings> {
  serverUrl: string;
  /** The key itself stays on the native side. */
  hasApiKey: boolean;
  syncFolders: SyncFolderInfo[];
  syncMode: string;
  syncInterval: number;
  fileTypes: string[];
  paused: boolean;
  /** A desktop notification after runs that succeed, not only after failures. */
  notifyOnSuccess: boolean;
  /** Uploads at once, 1-8; absent from an older program. */
  parallelUploads?: number;
}

/** Whether the program starts when the user logs in; unavailable where it cannot be set up so. */
export interface StartAtLogin {
  available: boolean;
  enabled: boolean;
}

/** A directory inside the one listed, for choosing a folder without the system's dialog. */
export interface DirectoryEntry {
  name: string;
  path: string;
  readable: boolean;
  hidden: boolean;
}

export interface DirectoryListing {
  /** Absolute and cleaned by the program. */
  path: string;
  /** null at a root. */
  parent: string | null;
  entries: DirectoryEntry[];
  /** More directories than the program lists. */
  truncated: boolean;
}

/** Whether a folder can be synced; reason is "" when it can. */
export interface FolderCheck {
  path: string;
  ok: boolean;
  reason: string;
  detail: string;
}

export interface Collection {
  id: string;
  name: string;
  description: string;
}

/** How a folder's part of its last run ended; "" when no run reached it in this session. */
export type FolderOutcome = "" | "completed" | "problems" | "failed" | "cancelled" | "paused";

export interface FolderRunState {
  /** When the folder's last run without a problem ended, in whole seconds; 0 for none known. */
  lastCompleted: number;
  outcome: FolderOutcome;
}

export interface SyncStatusResponse {
  isSyncing: boolean;
  lastSyncTime: number | null;
  /** Per folder path; absent from an older program. */
  folders: Record<string, FolderRunState>;
}

export interface SyncedFileResponse {
  localPath: string;
  remoteFileId: string;
  collectionId: string;
  status: string;
  syncedAt: number;
}

/** GetSyncedFiles' argument: one page of the history, filtered and sorted by the native side. */
export interface SyncedFilesQuery {
  offset: number;
  limit: number;
  /** A part of the path. */
  query: string;
  /** Records at or below this folder; "" for all. */
  folder: string;
  /** Records of this collection; "" for all. */
  collection: string;
  sort: "syncedAt" | "name" | "status" | "collection";
  descending: boolean;
}

/** Each record once, however many folders share its collection. */
export interface SyncedFilesPage {
  records: SyncedFileResponse[];
  /** Records that match, before offset and limit. */
  total: number;
}

export type ChangeKind = "uploaded" | "replaced" | "deleted" | "failed";
export const CHANGE_KINDS: readonly ChangeKind[] = ["uploaded", "replaced", "deleted", "failed"];

/** What a run did to one file. */
export interface RecentChange {
  /** Whole Unix seconds. */
  at: number;
  folder: string;
  localPath: string;
  kind: ChangeKind;
  /** Why it failed; "" otherwise. */
  reason: string;
}

export interface RecentChangesQuery {
  /** A part of the path. */
  search: string;
  /** "" for every kind. */
  kind: ChangeKind | "";
  offset: number;
  limit: number;
}

export interface RecentChangesPage {
  /** Newest first. */
  changes: RecentChange[];
  total: number;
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
  /** Files whose transfer ended (uploaded, deleted or failed), before they are recorded. */
  doneFiles: number;
  /** Content bytes of the run's uploads so far, and how many went out (uploads in flight included). */
  totalBytes: number;
  processedBytes: number;
  /** Over the last few seconds; 0 while unknown. */
  bytesPerSecond: number;
  /** null while unknown. */
  etaSeconds: number | null;
  /** The folder at hand, its place (from 1) among the run's folders, and its own counts. */
  folder: string;
  folderIndex: number;
  folderCount: number;
  folderTotalFiles: number;
  folderDoneFiles: number;
  folderFailedFiles: number;
  folderTotalBytes: number;
  folderProcessedBytes: number;
}

/** Deletes of a folder's server copies held for the user's answer. */
export interface HeldDeletes {
  folder: string;
  count: number;
  examples: string[];
  /** The user said keep: the server copies stay and the files stay held until a yes or their return. */
  kept: boolean;
}

/** A file (or folder) that could not be synced, as GetProblems lists it; kept until the file uploads, vanishes or is left out. */
export interface Problem {
  file: string;
  folder: string;
  message: string;
  /** Whole seconds since the Unix epoch. */
  time: number;
  /** The full local path: what Retry, Copy and Open act on. */
  path: string;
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
  /** Left out, the folder keeps its stored patterns. */
  ignorePatterns?: string[];
}

/** What a screen hands to saveConfig. */
export interface ConfigDraft {
  serverUrl: string;
  /** Left out, the stored key stays. */
  apiKey?: string;
  syncFolders: DraftFolder[];
  syncMode: string;
  syncInterval?: number;
  fileTypes?: string[];
  parallelUploads?: number;
  notifyOnSuccess?: boolean;
  /** The connection settings changed; those left out stay as stored. */
  connection?: Partial<ConnectionSettings>;
}

/** The argument of SetConfig; each ignore or connection setting left out stays as stored. */
export interface ConfigInput extends Partial<IgnoreSettings>, Partial<ConnectionSettings> {
  serverUrl: string;
  /** Left out, the stored key stays; "" clears it. */
  apiKey?: string;
  syncFolders: DraftFolder[];
  syncMode: string;
  syncInterval: number;
  /** Replaces the stored global extension list; left out, the stored list stays. */
  fileTypes?: string[];
  /** Left out, the stored value stays. */
  parallelUploads?: number;
  /** Left out, the stored value stays. */
  notifyOnSuccess?: boolean;
  /** The user's yes to the removals a preview listed: folder path → the preview's key. */
  confirmedRemovals?: Record<string, string>;
  /** For a folder whose collection changes: true moves its copies, false leaves them. */
  moveCopies?: Record<string, boolean>;
  /** For a folder given a new path, by that path. */
  movedFolders?: Record<string, FolderMove>;
}

/**
 * Where a folder given a new path was, and whether its files moved along (their records are carried
 * over) or it is another folder (the old copies stay on the server, forgotten).
 */
export interface FolderMove {
  from: string;
  moved: boolean;
}

/** One folder's server copies that a proposed setting would remove. */
export interface FolderRemovals {
  folderPath: string;
  collectionId: string;
  count: number;
  /** Up to five of the paths. */
  examples: string[];
  /** Names exactly this set; sent back with the save as the user's yes. */
  key: string;
}

export interface RemovalPreview {
  total: number;
  folders: FolderRemovals[];
  /** Global patterns that match no synced file. */
  unmatchedPatterns: string[];
}

export interface SaveOptions {
  /** Send the draft's global file types; only Settings does, and only when the user changed them. */
  sendFileTypes?: boolean;
  /** Ignore settings to store with the draft. */
  ignore?: Partial<IgnoreSettings>;
  confirmedRemovals?: Record<string, string>;
  moveCopies?: Record<string, boolean>;
  movedFolders?: Record<string, FolderMove>;
}

export const emptyProgress = (): SyncProgress => ({
  totalFiles: 0,
  processedFiles: 0,
  currentFile: "",
  phase: "",
  errors: [],
  errorCount: 0,
  doneFiles: 0,
  totalBytes: 0,
  processedBytes: 0,
  bytesPerSecond: 0,
  etaSeconds: null,
  folder: "",
  folderIndex: 0,
  folderCount: 0,
  folderTotalFiles: 0,
  folderDoneFiles: 0,
  folderFailedFiles: 0,
  folderTotalBytes: 0,
  folderProcessedBytes: 0,
});

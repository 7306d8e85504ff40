import { getTransport, type Transport } from "./transport";
import type {
  Collection,
  ServerCertificate,
  DirectoryListing,
  FolderCheck,
  ConfigDraft,
  ConfigInput,
  ConfigResponse,
  FolderOutcome,
  FolderRunState,
  LogEntry,
  HeldDeletes,
  RemovalPreview,
  Problem,
  SaveOptions,
  StartAtLogin,
  SyncCompletePayload,
  SyncErrorEntry,
  SyncErrorPayload,
  SyncProgress,
  SyncStatusResponse,
  SyncedFileResponse,
  SyncedFilesPage,
  SyncedFilesQuery,
  RecentChangesPage,
  RecentChangesQuery,
} from "./types";
import { CHANGE_KINDS } from "./types";
import { text } from "../i18n";
import { SECTION_IDS, type SectionId } from "../sections/types";

const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const asText = (v: unknown): string => (typeof v === "string" ? v : "");
const asNumber = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const asTextList = (v: unknown): string[] => asList(v).filter((x): x is string => typeof x === "string");

/** An event without "errors" keeps the list of the one before (`earlier`): it is sent only when it changed. */
export function normalizeProgress(payload: unknown, earlier: SyncErrorEntry[] = []): SyncProgress {
  const p = asRecord(payload);
  const errors =
    "errors" in p
      ? asList(p.errors).map((e): SyncErrorEntry => {
          const r = asRecord(e);
          return { file: asText(r.file), message: asText(r.message) };
        })
      : earlier;
  return {
    totalFiles: asNumber(p.totalFiles),
    processedFiles: asNumber(p.processedFiles),
    currentFile: asText(p.currentFile),
    phase: asText(p.phase),
    errors,
    // An older native side sends the whole list and no count.
    errorCount: Math.max(asNumber(p.errorCount), errors.length),
    doneFiles: asNumber(p.doneFiles),
    totalBytes: asNumber(p.totalBytes),
    processedBytes: asNumber(p.processedBytes),
    bytesPerSecond: asNumber(p.bytesPerSecond),
    etaSeconds: typeof p.etaSeconds === "number" && p.etaSeconds >= 0 ? p.etaSeconds : null,
    folder: asText(p.folder),
    folderIndex: asNumber(p.folderIndex),
    folderCount: asNumber(p.folderCount),
    folderTotalFiles: asNumber(p.folderTotalFiles),
    folderDoneFiles: asNumber(p.folderDoneFiles),
    folderFailedFiles: asNumber(p.folderFailedFiles),
    folderTotalBytes: asNumber(p.folderTotalBytes),
    folderProcessedBytes: asNumber(p.folderProcessedBytes),
  };
}

const OUTCOMES: readonly FolderOutcome[] = ["completed", "problems", "failed", "cancelled", "paused"];

function normalizeFolderStates(v: unknown): Record<string, FolderRunState> {
  const out: Record<string, FolderRunState> = {};
  for (const [path, state] of Object.entries(asRecord(v))) {
    const r = asRecord(state);
    const outcome = OUTCOMES.find((o) => o === r.outcome) ?? "";
    out[path] = { lastCompleted: asNumber(r.lastCompleted), outcome };
  }
  return out;
}

export function normalizeProblems(value: unknown): Problem[] {
  return asList(value).map((v) => {
    const r = asRecord(v);
    return {
      file: asText(r.file),
      folder: asText(r.folder),
      message: asText(r.message),
      time: asNumber(r.time),
      path: asText(r.path) || asText(r.file),
    };
  });
}

export function normalizeHeld(value: unknown): HeldDeletes {
  const r = asRecord(value);
  return {
    folder: asText(r.folder),
    count: asNumber(r.count),
    examples: asTextList(r.examples).slice(0, 5),
    kept: r.kept === true,
  };
}

export function normalizeConfig(value: unknown): ConfigResponse {
  const c = asRecord(value);
  return {
    serverUrl: asText(c.serverUrl),
    hasApiKey: c.hasApiKey === true,
    syncFolders: asList(c.syncFolders).map((f) => {
      const r = asRecord(f);
      return {
        folderPath: asText(r.folderPath),
        collectionId: asText(r.collectionId),
        ...(typeof r.collectionName === "string" && r.collectionName !== ""
          ? { collectionName: r.collectionName }
          : {}),
        ...(Array.isArray(r.fileTypes) && r.fileTypes.length > 0
          ? { fileTypes: asTextList(r.fileTypes) }
          : {}),
        ...(Array.isArray(r.ignorePatterns) && r.ignorePatterns.length > 0
          ? { ignorePatterns: asTextList(r.ignorePatterns) }
          : {}),
      };
    }),
    syncMode: asText(c.syncMode),
    syncInterval: asNumber(c.syncInterval),
    fileTypes: asTextList(c.fileTypes),
    ignorePatterns: asTextList(c.ignorePatterns),
    // An older native side knows no such keys: its behaviour is the defaults'.
    useDefaultIgnores: c.useDefaultIgnores !== false,
    skipHidden: c.skipHidden === true,
    maxFileSizeMb: asNumber(c.maxFileSizeMb),
    paused: c.paused === true,
    notifyOnSuccess: c.notifyOnSuccess === true,
    ...(typeof c.parallelUploads === "number" ? { parallelUploads: c.parallelUploads } : {}),
    caCertFile: asText(c.caCertFile),
    trustedCertSha256: asText(c.trustedCertSha256),
    proxy: asText(c.proxy) || "system",
    uploadLimitKbps: asNumber(c.uploadLimitKbps),
  };
}

export function normalizeCertificate(value: unknown): ServerCertificate {
  const r = asRecord(value);
  return {
    fingerprint: asText(r.fingerprint),
    subject: asText(r.subject),
    issuer: asText(r.issuer),
    expiresAt: asText(r.expiresAt),
  };
}

const normalizeCollection = (v: unknown): Collection => {
  const r = asRecord(v);
  return { ...r, id: asText(r.id), name: asText(r.name), description: asText(r.description) };
};

/** Optional arguments as the native side reads them: trailing absent ones left off, others null. */
export function givenArgs(...args: (string | undefined)[]): (string | null)[] {
  const out = args.map((a) => a ?? null);
  while (out.length > 0 && out[out.length - 1] === null) out.pop();
  return out;
}

/** Builds the SetConfig argument: the five members the native side reads, and the global file types on request. */
export function toConfigInput(draft: ConfigDraft, options: SaveOptions = {}): ConfigInput {
  return {
    serverUrl: draft.serverUrl,
    ...(draft.apiKey !== undefined ? { apiKey: draft.apiKey } : {}),
    syncFolders: draft.syncFolders.map((f) => ({
      folderPath: f.folderPath,
      collectionId: f.collectionId,
      ...(f.fileTypes ? { fileTypes: f.fileTypes } : {}),
      ...(f.ignorePatterns ? { ignorePatterns: f.ignorePatterns } : {}),
    })),
    syncMode: draft.syncMode,
    syncInterval: draft.syncInterval ?? 15,
    ...(options.sendFileTypes ? { fileTypes: draft.fileTypes ?? [] } : {}),
    ...options.ignore,
    ...(draft.parallelUploads !== undefined ? { parallelUploads: draft.parallelUploads } : {}),
    ...(draft.notifyOnSuccess !== undefined ? { notifyOnSuccess: draft.notifyOnSuccess } : {}),
    ...draft.connection,
    ...(options.confirmedRemovals ? { confirmedRemovals: options.confirmedRemovals } : {}),
    ...(options.moveCopies ? { moveCopies: options.moveCopies } : {}),
    ...(options.movedFolders ? { movedFolders: options.movedFolders } : {}),
  };
}

export function normalizeRemovals(value: unknown): RemovalPreview {
  const r = asRecord(value);
  return {
    total: asNumber(r.total),
    folders: asList(r.folders).map((f) => {
      const x = asRecord(f);
      return {
        folderPath: asText(x.folderPath),
        collectionId: asText(x.collectionId),
        count: asNumber(x.count),
        examples: asList(x.examples).filter((e): e is string => typeof e === "string"),
        key: asText(x.key),
      };
    }),
    unmatchedPatterns: asList(r.unmatchedPatterns).filter((e): e is string => typeof e === "string"),
  };
}

export function normalizeListing(v: unknown): DirectoryListing {
  const r = asRecord(v);
  return {
    path: asText(r.path),
    parent: typeof r.parent === "string" ? r.parent : null,
    entries: asList(r.entries).map((e) => {
      const x = asRecord(e);
      return {
        name: asText(x.name),
        path: asText(x.path),
        readable: x.readable === true,
        hidden: x.hidden === true,
      };
    }),
    truncated: r.truncated === true,
  };
}

function normalizeSyncedFile(v: unknown): SyncedFileResponse {
  const r = asRecord(v);
  return {
    localPath: asText(r.localPath),
    remoteFileId: asText(r.remoteFileId),
    collectionId: asText(r.collectionId),
    status: asText(r.status),
    syncedAt: asNumber(r.syncedAt),
  };
}

export interface AppService {
  getConfig(): Promise<ConfigResponse>;
  setConfig(draft: ConfigDraft, options?: SaveOptions): Promise<void>;
  /**
   * Without arguments, or where one is left out, the stored address and key are used. Answers
   * the address used (with the scheme the program chose for one typed without).
   */
  testConnection(url?: string, key?: string, trustedCert?: string): Promise<string>;
  /** `trustedCert`: a fingerprint the user confirmed, trusted for this call in place of the stored one. */
  listCollections(url?: string, key?: string, trustedCert?: string): Promise<Collection[]>;
  /** The certificate the server shows, trusted or not; no key is sent and nothing is trusted by asking. */
  getServerCertificate(url?: string): Promise<ServerCertificate>;
  startSync(): Promise<void>;
  startFolderSync(path: string): Promise<void>;
  getSyncStatus(): Promise<SyncStatusResponse>;
  getSyncedFiles(): Promise<SyncedFileResponse[]>;
  querySyncedFiles(query: SyncedFilesQuery): Promise<SyncedFilesPage>;
  /** One page of what the runs did to files, newest first. */
  getRecentChanges(query: RecentChangesQuery): Promise<RecentChangesPage>;
  selectFolder(): Promise<string>;
  /** The directories inside an absolute path; "" starts at the home folder. */
  listDirectories(path: string): Promise<DirectoryListing>;
  /** Whether a folder can be synced; `except` is the path of the folder being edited. */
  checkFolder(path: string, except?: string): Promise<FolderCheck>;
  stopSync(): Promise<void>;
  quitApp(): Promise<void>;
  getLogs(): Promise<LogEntry[]>;
  clearLogs(): Promise<void>;
  /** The problems of each folder's last run; empty when the native side cannot tell. */
  getProblems(): Promise<Problem[]>;
  pauseSync(): Promise<void>;
  resumeSync(): Promise<void>;
  /** The user's answer to a folder's held deletes: yes deletes them on a run it starts, no keeps the server copies. */
  confirmDeletes(folder: string, yes: boolean): Promise<void>;
  /** Deletes held for the user's answer: the folder, how many, and up to five of their paths. */
  onConfirmDeletes(handler: (p: HeldDeletes) => void): () => void;
  /** The held deletes the native side keeps (they outlive a restart); empty when it cannot tell. */
  getHeldDeletes(): Promise<HeldDeletes[]>;
  /** How many synced files the proposed ignore settings would take off the server. */
  /** Per folder, the server copies the proposed settings would remove at the next sync. */
  previewRemovals(input: Partial<ConfigInput>): Promise<RemovalPreview>;
  onSyncPaused(handler: (paused: boolean) => void): () => void;
  /** The desktop shell asks for a section, e.g. when the user clicks a notification. */
  onNavigate(handler: (section: SectionId) => void): () => void;
  /** Shows a configured folder, or the directory of a path inside one, in the file manager (desktop only). */
  openFolder(path: string): Promise<void>;
  /** Syncs again the configured folder that holds `path`. */
  retryFile(path: string): Promise<void>;
  /** Shows the program's configuration folder; only the desktop program can. */
  openConfigFolder(): Promise<void>;
  /** Whether the program starts at login; unavailable in browser mode. */
  getStartAtLogin(): Promise<StartAtLogin>;
  setStartAtLogin(on: boolean): Promise<void>;
  /**
   * The page is shown by a program on the user's own desktop: the desktop window, whose shell
   * injects the bridge, or a tray program that opened it in the browser. Such a program shows
   * folders in the file manager and notifies; browser mode on a server does neither.
   */
  isDesktop(): Promise<boolean>;
  onSyncProgress(handler: (p: SyncProgress) => void): () => void;
  onSyncComplete(handler: (p: SyncCompletePayload) => void): () => void;
  onSyncError(handler: (p: SyncErrorPayload) => void): () => void;
  /** `paused`: the run was stopped by Pause and starts again on resume. */
  onSyncCancelled(handler: (p: { paused: boolean }) => void): () => void;
  /** Fresh collection names by ID, sent when they differ from those GetConfig answered with. */
  onCollectionsUpdated(handler: (names: Record<string, string>) => void): () => void;
}

export function createAppService(transport: Transport, now: () => number = Date.now): AppService {
  const call = (method: string, ...args: unknown[]) => transport.call(method, ...args);
  return {
    getConfig: async () => normalizeConfig(await call("GetConfig")),
    setConfig: async (draft, options) => {
      await call("SetConfig", toConfigInput(draft, options));
    },
    testConnection: async (url, key, trustedCert) =>
      asText(await call("TestConnection", ...givenArgs(url, key, trustedCert))),
    listCollections: async (url, key, trustedCert) =>
      asList(await call("ListCollections", ...givenArgs(url, key, trustedCert))).map(normalizeCollection),
    getServerCertificate: async (url) =>
      normalizeCertificate(await call("GetServerCertificate", ...givenArgs(url))),
    startSync: async () => {
      await call("StartSync");
    },
    startFolderSync: async (path) => {
      await call("StartFolderSync", path);
    },
    getSyncStatus: async () => {
      const r = asRecord(await call("GetSyncStatus"));
      return {
        isSyncing: r.isSyncing === true,
        lastSyncTime: typeof r.lastSyncTime === "number" ? r.lastSyncTime : null,
        folders: normalizeFolderStates(r.folders),
      };
    },
    getSyncedFiles: async () => asList(await call("GetSyncedFiles")).map(normalizeSyncedFile),
    querySyncedFiles: async (query) => {
      const r = asRecord(await call("GetSyncedFiles", query));
      return { records: asList(r.records).map(normalizeSyncedFile), total: asNumber(r.total) };
    },
    getRecentChanges: async (query) => {
      const r = asRecord(await call("GetRecentChanges", query));
      return {
        changes: asList(r.changes).map((v) => {
          const c = asRecord(v);
          const kind = CHANGE_KINDS.find((k) => k === c.kind) ?? "failed";
          return {
            at: asNumber(c.at),
            folder: asText(c.folder),
            localPath: asText(c.localPath),
            kind,
            reason: asText(c.reason),
          };
        }),
        total: asNumber(r.total),
      };
    },
    selectFolder: async () => asText(await call("SelectFolder")),
    listDirectories: async (path) => normalizeListing(await call("ListDirectories", path)),
    checkFolder: async (path, except) => {
      const r = asRecord(await call("CheckFolder", path, ...givenArgs(except)));
      return { path: asText(r.path), ok: r.ok === true, reason: asText(r.reason), detail: asText(r.detail) };
    },
    stopSync: async () => {
      await call("StopSync");
    },
    quitApp: async () => {
      await call("QuitApp");
    },
    getLogs: async () =>
      asList(await call("GetLogs")).map((v) => {
        const r = asRecord(v);
        return { timestamp: asNumber(r.timestamp), level: asText(r.level), message: asText(r.message) };
      }),
    clearLogs: async () => {
      await call("ClearLogs");
    },
    getProblems: async () => {
      try {
        return normalizeProblems(await call("GetProblems"));
      } catch (err) {
        // A native side without the method, or one that failed, has nothing to show.
        console.error("Failed to fetch problems:", err);
        return [];
      }
    },
    pauseSync: async () => {
      await call("PauseSync");
    },
    resumeSync: async () => {
      await call("ResumeSync");
    },
    confirmDeletes: async (folder, yes) => {
      await call("ConfirmDeletes", folder, yes);
    },
    onConfirmDeletes: (handler) => transport.on("sync:confirm-deletes", (p) => handler(normalizeHeld(p))),
    getHeldDeletes: async () => {
      try {
        return asList(await call("GetHeldDeletes"))
          .map(normalizeHeld)
          .filter((h) => h.folder !== "" && h.count > 0);
      } catch (err) {
        console.error("Failed to fetch held deletes:", err);
        return [];
      }
    },
    previewRemovals: async (input) => normalizeRemovals(await call("PreviewRemovals", input)),
    onSyncPaused: (handler) => transport.on("sync:paused", (p) => handler(asRecord(p).paused === true)),
    onNavigate: (handler) =>
      transport.on("app:navigate", (p) => {
        const section = asRecord(p).section;
        if (SECTION_IDS.includes(section as SectionId)) handler(section as SectionId);
      }),
    openFolder: async (path) => {
      await call("OpenFolder", path);
    },
    retryFile: async (path) => {
      await call("RetryFile", path);
    },
    openConfigFolder: async () => {
      await call("OpenConfigFolder");
    },
    getStartAtLogin: async () => {
      const r = asRecord(await call("GetStartAtLogin"));
      const available = r.available === true;
      return { available, enabled: available && r.enabled === true };
    },
    setStartAtLogin: async (on) => {
      await call("SetStartAtLogin", on);
    },
    isDesktop: async () =>
      (typeof window !== "undefined" && window.kivrel !== undefined && transport === window.kivrel) ||
      (await call("IsDesktop")) === true,
    onSyncProgress: (handler) => {
      let errors: SyncErrorEntry[] = [];
      return transport.on("sync:progress", (p) => {
        const progress = normalizeProgress(p, errors);
        errors = progress.errors;
        handler(progress);
      });
    },
    onSyncComplete: (handler) =>
      transport.on("sync:complete", (p) => {
        const r = asRecord(p);
        const ts = r.timestamp;
        handler({
          timestamp: typeof ts === "number" && ts > 0 ? ts : Math.floor(now() / 1000),
          folder: asText(r.folder),
        });
      }),
    onSyncError: (handler) =>
      transport.on("sync:error", (p) => {
        const e = asRecord(p).error;
        handler({ error: typeof e === "string" && e !== "" ? e : text("failures.unknownSyncError") });
      }),
    onSyncCancelled: (handler) =>
      transport.on("sync:cancelled", (p) => handler({ paused: asRecord(p).paused === true })),
    onCollectionsUpdated: (handler) =>
      transport.on("collections:updated", (p) => {
        const names: Record<string, string> = {};
        for (const [id, name] of Object.entries(asRecord(asRecord(p).names))) {
          if (typeof name === "string") names[id] = name;
        }
        handler(names);
      }),
  };
}

let shared: AppService | null = null;

/** The one AppService of the page, over the transport chosen at start. */
export function getAppService(): AppService {
  if (!shared) shared = createAppService(getTransport());
  return shared;
}

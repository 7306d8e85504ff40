import { createStore, useStore } from "zustand";
import { getAppService, type AppService } from "../services/appService";
import {
  emptyProgress,
  type Collection,
  type ConfigDraft,
  type ConfigResponse,
  type FolderRunState,
  type HeldDeletes,
  type Problem,
  type SaveOptions,
  type SyncProgress,
  type SyncedFileResponse,
} from "../services/types";
import { failureText } from "../lib/errors";
import { commonCause, type CommonCause } from "../lib/problems";
import { text } from "../i18n";

export type Page = "setup" | "sync";

/** How many of the newest records the Folders section lists. */
export const RECENT_FILES = 10;

export interface FolderFiles {
  count: number;
  latest: number;
}

export interface AppStoreState {
  page: Page;
  isConfigured: boolean;
  loading: boolean;
  config: ConfigResponse | null;
  collections: Collection[];
  isSyncing: boolean;
  syncProgress: SyncProgress;
  /** The newest synced records, each once; at most RECENT_FILES. */
  syncedFiles: SyncedFileResponse[];
  /** All synced records of the configured collections. */
  syncedTotal: number;
  /** Per configured folder: its records and the newest one's time (seconds; 0 for none). */
  folderFiles: Record<string, FolderFiles>;
  lastSyncTime: Date | null;
  error: string;
  /** Counts finished configuration loads, failed ones too; the root rebuilds its screen when it changes. */
  configVersion: number;
  /** Why the collections could not be listed at the last try; "" when they were. */
  collectionsError: string;
  /** The problems of each folder's last run. */
  problems: Problem[];
  /** Set with `error` when every file of the failed run failed for the same reason. */
  errorCause: CommonCause | null;
  /** The folder of the run going on, when a single folder runs; null for a full or an unknown run. */
  runningFolder: string | null;
  /** When each folder last finished a run in this session, in whole seconds. */
  folderLastRun: Record<string, number>;
  /** Per folder path, how the last run that reached it ended (the native side's word). */
  folderStates: Record<string, FolderRunState>;
  /** `error` is the refusal of a start while paused: it goes on resume. */
  errorIsPause: boolean;
  /** A short confirmation shown for a moment over any screen; "" for none. */
  toast: string;
  /** No run starts until syncing is resumed. */
  paused: boolean;
  /** Deletes of server copies the engine holds for the user's answer (or kept by a no), one per folder. */
  heldDeletes: HeldDeletes[];
  /** Shown by a program on the user's own desktop (see the service's `isDesktop`); false until known. */
  desktop: boolean;

  setPage(p: Page): void;
  fetchConfig(): Promise<void>;
  /** Asks once whether a program on the user's desktop shows the page. */
  fetchDesktop(): Promise<void>;
  saveConfig(draft: ConfigDraft, options?: SaveOptions): Promise<void>;
  startSync(): Promise<void>;
  stopSync(): Promise<void>;
  startFolderSync(path: string): Promise<void>;
  /** Tries a problem's file again: a run of the folder that holds it. */
  retryFile(path: string, folder: string): Promise<void>;
  fetchSyncStatus(): Promise<void>;
  fetchSyncedFiles(): Promise<void>;
  addFolder(
    path: string,
    collectionId: string,
    fileTypes?: string[],
    ignorePatterns?: string[],
  ): Promise<void>;
  removeFolder(path: string): Promise<void>;
  /** Saves folder `index` as edited; no own file types means the global ones apply. */
  updateFolder(
    index: number,
    folder: FolderEdit,
    /** The user's answers that go with the save: removals confirmed, old copies moved or left. */
    options?: SaveOptions,
  ): Promise<void>;
  setPaused(paused: boolean): Promise<void>;
  initializeListeners(): () => void;
  updateSyncProgress(p: SyncProgress): void;
  setIsSyncing(b: boolean): void;
  fetchCollections(): Promise<void>;
  fetchProblems(): Promise<void>;
  fetchHeldDeletes(): Promise<void>;
  /** Yes deletes the folder's held copies on the run it starts; no keeps them, still listed as held. */
  answerHeldDeletes(folder: string, yes: boolean): Promise<void>;
  showToast(text: string): void;
}

/** A folder as Edit Folder saves it; without a path it keeps its own. */
export interface FolderEdit {
  folderPath?: string;
  collectionId: string;
  fileTypes?: string[];
  ignorePatterns?: string[];
}

export type AppStore = ReturnType<typeof createAppStore>;

function draftFrom(config: ConfigResponse, syncFolders: ConfigDraft["syncFolders"]): ConfigDraft {
  return {
    serverUrl: config.serverUrl,
    syncMode: config.syncMode,
    syncInterval: config.syncInterval,
    fileTypes: config.fileTypes,
    syncFolders,
  };
}

const currentFolders = (config: ConfigResponse) =>
  config.syncFolders.map((f) => ({
    folderPath: f.folderPath,
    collectionId: f.collectionId,
    ...(f.fileTypes ? { fileTypes: f.fileTypes } : {}),
  }));

export function createAppStore(service: () => AppService) {
  // Counts run-ending events, so a start whose answer comes after its own run ended
  // does not mark a finished run as going.
  let runEnds = 0;

  return createStore<AppStoreState>()((set, get) => {
    // Resuming ends what Pause said: its refusals and the paused run's notice.
    const applyPaused = (paused: boolean) => {
      const now = get();
      set({
        paused,
        ...(!paused && now.errorIsPause ? { error: "", errorIsPause: false } : {}),
        ...(!paused && now.syncProgress.phase === "paused" ? { syncProgress: emptyProgress() } : {}),
      });
    };
    const startRun = async (
      start: () => Promise<void>,
      step: string,
      fallback: string,
      folder: string | null,
    ) => {
      const endsBefore = runEnds;
      try {
        await start();
      } catch (err) {
        console.error(`Failed to ${step}:`, err);
        set({ error: failureText(err, fallback), errorIsPause: get().paused });
        throw err;
      }
      if (runEnds === endsBefore) {
        set({ isSyncing: true, error: "", errorCause: null, errorIsPause: false, runningFolder: folder });
      } else {
        // A run ended while the start was answered: ask the native side what is going on.
        await get().fetchSyncStatus();
      }
    };

    return {
      page: "setup",
      isConfigured: false,
      loading: true,
      config: null,
      collections: [],
      isSyncing: false,
      syncProgress: emptyProgress(),
      syncedFiles: [],
      syncedTotal: 0,
      folderFiles: {},
      lastSyncTime: null,
      error: "",
      configVersion: 0,
      collectionsError: "",
      problems: [],
      errorCause: null,
      runningFolder: null,
      folderLastRun: {},
      folderStates: {},
      errorIsPause: false,
      toast: "",
      paused: false,
      heldDeletes: [],
      desktop: false,

      setPage: (p) => set({ page: p }),

      fetchDesktop: async () => {
        try {
          set({ desktop: await service().isDesktop() });
        } catch (err) {
          // An older program has no answer: the page offers only what works everywhere.
          console.error("Failed to ask whether the page is on the desktop:", err);
        }
      },

      fetchConfig: async () => {
        set({ loading: true, error: "" });
        let config: ConfigResponse;
        try {
          config = await service().getConfig();
        } catch (err) {
          console.error("Failed to fetch config:", err);
          set({
            error: failureText(err, text("failures.loadConfig")),
            loading: false,
            configVersion: get().configVersion + 1,
          });
          return;
        }
        const hasCredentials = config.serverUrl !== "" && config.hasApiKey;
        const configured = hasCredentials && config.syncFolders.length > 0;
        // The first screen shows at once; the listing only fills in names.
        set({
          config: withListedNames(config, get().collections),
          paused: config.paused,
          isConfigured: configured,
          page: configured ? "sync" : "setup",
          loading: false,
          configVersion: get().configVersion + 1,
        });
        if (hasCredentials) await get().fetchCollections();
      },

      saveConfig: async (draft, options) => {
        set({ loading: true, error: "" });
        try {
          await service().setConfig(draft, options);
        } catch (err) {
          console.error("Failed to save config:", err);
          set({ error: failureText(err, text("failures.saveConfig")), loading: false });
          throw err;
        }
        await get().fetchConfig();
      },

      startSync: () => startRun(() => service().startSync(), "start sync", text("failures.startSync"), null),

      stopSync: async () => {
        try {
          await service().stopSync();
        } catch (err) {
          console.error("Failed to stop sync:", err);
          set({ error: failureText(err, text("failures.stopSync")) });
          throw err;
        }
      },

      startFolderSync: (path) =>
        startRun(
          () => service().startFolderSync(path),
          "start folder sync",
          text("failures.startFolderSync"),
          path,
        ),

      retryFile: (path, folder) =>
        startRun(
          () => service().retryFile(path),
          "retry file",
          text("failures.startFolderSync"),
          folder || null,
        ),

      fetchSyncStatus: async () => {
        try {
          const status = await service().getSyncStatus();
          set({
            isSyncing: status.isSyncing === true,
            lastSyncTime: status.lastSyncTime ? new Date(status.lastSyncTime * 1000) : null,
            folderStates: status.folders,
          });
        } catch (err) {
          console.error("Failed to fetch sync status:", err);
        }
      },

      fetchSyncedFiles: async () => {
        // Pages and counts only: a history of any size costs a few small answers.
        const newest = {
          offset: 0,
          query: "",
          folder: "",
          collection: "",
          sort: "syncedAt",
          descending: true,
        } as const;
        const folders = (get().config?.syncFolders ?? []).map((f) => f.folderPath);
        try {
          const [recent, ...perFolder] = await Promise.all([
            service().querySyncedFiles({ ...newest, limit: RECENT_FILES }),
            ...folders.map((folder) => service().querySyncedFiles({ ...newest, folder, limit: 1 })),
          ]);
          const folderFiles: Record<string, FolderFiles> = {};
          folders.forEach((f, i) => {
            folderFiles[f] = { count: perFolder[i].total, latest: perFolder[i].records[0]?.syncedAt ?? 0 };
          });
          set({ syncedFiles: recent.records, syncedTotal: recent.total, folderFiles });
        } catch (err) {
          console.error("Failed to fetch synced files:", err);
        }
      },

      addFolder: async (path, collectionId, fileTypes, ignorePatterns) => {
        const config = get().config;
        if (!config) throw new Error(text("failures.noConfig"));
        await get().saveConfig(
          draftFrom(config, [
            ...currentFolders(config),
            {
              folderPath: path,
              collectionId,
              fileTypes: fileTypes ?? [],
              ...(ignorePatterns?.length ? { ignorePatterns } : {}),
            },
          ]),
        );
      },

      removeFolder: async (path) => {
        const config = get().config;
        if (!config) throw new Error(text("failures.noConfig"));
        await get().saveConfig(
          draftFrom(
            config,
            currentFolders(config).filter((f) => f.folderPath !== path),
          ),
        );
      },

      updateFolder: async (index, { folderPath, collectionId, fileTypes, ignorePatterns }, options) => {
        const config = get().config;
        if (!config) throw new Error(text("failures.noConfig"));
        const folders = currentFolders(config).map((f, i) => {
          if (i !== index) return f;
          return {
            folderPath: folderPath ?? f.folderPath,
            collectionId,
            ...(fileTypes?.length ? { fileTypes } : {}),
            ...(ignorePatterns ? { ignorePatterns } : {}),
          };
        });
        await get().saveConfig(draftFrom(config, folders), options);
      },

      setPaused: async (paused) => {
        const s = service();
        await (paused ? s.pauseSync() : s.resumeSync());
        applyPaused(paused);
      },

      initializeListeners: () => {
        const guarded =
          <T>(event: string, apply: (payload: T) => void) =>
          (payload: T) => {
            try {
              apply(payload);
            } catch (err) {
              console.error(`Error in ${event} handler:`, err);
            }
          };
        const s = service();
        const unsubscribers = [
          s.onSyncPaused(guarded("sync:paused", applyPaused)),
          s.onConfirmDeletes(
            guarded("sync:confirm-deletes", (held: HeldDeletes) =>
              set({ heldDeletes: withHold(get().heldDeletes, held) }),
            ),
          ),
          s.onSyncProgress(
            guarded("sync:progress", (p) => {
              set({ syncProgress: p, isSyncing: true });
            }),
          ),
          s.onSyncComplete(
            guarded("sync:complete", (p) => {
              runEnds++;
              const ran = p.folder ? [p.folder] : (get().config?.syncFolders ?? []).map((f) => f.folderPath);
              const folderLastRun = { ...get().folderLastRun };
              for (const f of ran) folderLastRun[f] = p.timestamp;
              set({
                isSyncing: false,
                lastSyncTime: new Date(p.timestamp * 1000),
                error: "",
                errorCause: null,
                runningFolder: null,
                folderLastRun,
                syncProgress: { ...emptyProgress(), phase: "completed" },
              });
              void get().fetchSyncStatus();
              void get().fetchSyncedFiles();
              void get().fetchProblems();
              void get().fetchHeldDeletes();
            }),
          ),
          s.onSyncError(
            guarded("sync:error", (p) => {
              runEnds++;
              const { errors, processedFiles } = get().syncProgress;
              set({
                isSyncing: false,
                error: p.error,
                errorCause: commonCause(errors, processedFiles),
                errorIsPause: false,
                runningFolder: null,
              });
              void get().fetchSyncStatus();
              void get().fetchSyncedFiles();
              void get().fetchProblems();
              void get().fetchHeldDeletes();
            }),
          ),
          s.onCollectionsUpdated(
            guarded("collections:updated", (names: Record<string, string>) => {
              const config = get().config;
              if (!config) return;
              set({
                config: {
                  ...config,
                  syncFolders: config.syncFolders.map((f) =>
                    names[f.collectionId] ? { ...f, collectionName: names[f.collectionId] } : f,
                  ),
                },
              });
            }),
          ),
          s.onSyncCancelled(
            guarded("sync:cancelled", ({ paused }: { paused: boolean }) => {
              runEnds++;
              set({
                isSyncing: false,
                error: "",
                errorCause: null,
                runningFolder: null,
                // A run stopped by Pause is not over: it starts again on resume.
                syncProgress: { ...emptyProgress(), phase: paused ? "paused" : "cancelled" },
              });
              void get().fetchSyncStatus();
              void get().fetchSyncedFiles();
              void get().fetchProblems();
            }),
          ),
        ];
        return () => unsubscribers.forEach((u) => u());
      },

      updateSyncProgress: (p) => set({ syncProgress: p }),
      setIsSyncing: (b) => set({ isSyncing: b }),

      fetchCollections: async () => {
        const config = get().config;
        if (!config || !config.serverUrl || !config.hasApiKey) return;
        try {
          // The stored settings: the key never comes to this side.
          const collections = await listWithin(service().listCollections(), COLLECTIONS_TIMEOUT_MS);
          // A newer configuration may have come meanwhile.
          const current = get().config ?? config;
          set({ collections, collectionsError: "", config: withListedNames(current, collections) });
        } catch (err) {
          console.error("Failed to fetch collections:", err);
          set({ collectionsError: failureText(err, text("failures.connect")) });
        }
      },

      fetchProblems: async () => {
        set({ problems: await service().getProblems() });
      },

      fetchHeldDeletes: async () => {
        set({ heldDeletes: await service().getHeldDeletes() });
      },

      answerHeldDeletes: async (folder, yes) => {
        if (yes) {
          // The native side starts the folder's run that makes the deletes.
          await startRun(
            () => service().confirmDeletes(folder, true),
            "confirm deletes",
            text("failures.confirmDeletes"),
            folder,
          );
        } else {
          try {
            await service().confirmDeletes(folder, false);
          } catch (err) {
            console.error("Failed to keep held deletes:", err);
            set({ error: failureText(err, text("failures.confirmDeletes")) });
            throw err;
          }
        }
        await get().fetchHeldDeletes();
      },

      showToast: (text) => set({ toast: text }),
    };
  });
}

/** `list` with `held` in place of the entry of its folder (appended when there is none). */
export function withHold(list: HeldDeletes[], held: HeldDeletes): HeldDeletes[] {
  const others = list.filter((h) => h.folder !== held.folder);
  return held.count > 0 ? [...others, held] : others;
}

/** How long the page's own collection listing may take before it counts as failed. */
export const COLLECTIONS_TIMEOUT_MS = 5000;

/** `listing`, or a rejection once `ms` have passed without an answer. */
function listWithin<T>(listing: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(text("failures.connectTimeout")), ms);
    listing.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

/** Folder names the native side does not know yet, taken from the page's own listing. */
function withListedNames(config: ConfigResponse, collections: Collection[]): ConfigResponse {
  return {
    ...config,
    syncFolders: config.syncFolders.map((f) => {
      const listed = f.collectionName ? undefined : collections.find((c) => c.id === f.collectionId);
      return listed ? { ...f, collectionName: listed.name } : f;
    }),
  };
}

/** The page's one store. */
export const appStore = createAppStore(getAppService);

export function useAppStore<T>(selector: (s: AppStoreState) => T): T {
  return useStore(appStore, selector);
}

/** A catch handler for an action the page started itself: the error banner says it, the console keeps the detail. */
export const reportFailure = (step: string, fallbackKey: string) => (err: unknown) => {
  console.error(`Failed to ${step}:`, err);
  appStore.setState({ error: failureText(err, text(fallbackKey)) });
};

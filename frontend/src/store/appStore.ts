import { createStore, useStore } from "zustand";
import { getAppService, type AppService } from "../services/appService";
import {
  emptyProgress,
  type Collection,
  type ConfigDraft,
  type ConfigResponse,
  type SaveOptions,
  type SyncProgress,
  type SyncedFileResponse,
} from "../services/types";
import { failureText } from "../lib/errors";

export type Page = "setup" | "sync";

export interface AppStoreState {
  page: Page;
  isConfigured: boolean;
  loading: boolean;
  config: ConfigResponse | null;
  collections: Collection[];
  isSyncing: boolean;
  syncProgress: SyncProgress;
  syncedFiles: SyncedFileResponse[];
  lastSyncTime: Date | null;
  error: string;
  /** Counts finished configuration loads, failed ones too; the root rebuilds its screen when it changes. */
  configVersion: number;

  setPage(p: Page): void;
  fetchConfig(): Promise<void>;
  saveConfig(draft: ConfigDraft, options?: SaveOptions): Promise<void>;
  startSync(): Promise<void>;
  stopSync(): Promise<void>;
  startFolderSync(path: string): Promise<void>;
  fetchSyncStatus(): Promise<void>;
  fetchSyncedFiles(): Promise<void>;
  addFolder(path: string, collectionId: string, fileTypes?: string[]): Promise<void>;
  removeFolder(path: string): Promise<void>;
  initializeListeners(): () => void;
  updateSyncProgress(p: SyncProgress): void;
  setIsSyncing(b: boolean): void;
}

export type AppStore = ReturnType<typeof createAppStore>;

function draftFrom(config: ConfigResponse, syncFolders: ConfigDraft["syncFolders"]): ConfigDraft {
  return {
    serverUrl: config.serverUrl,
    apiKey: config.apiKey,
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
    const startRun = async (start: () => Promise<void>, step: string, fallback: string) => {
      const endsBefore = runEnds;
      try {
        await start();
      } catch (err) {
        console.error(`Failed to ${step}:`, err);
        set({ error: failureText(err, fallback) });
        throw err;
      }
      if (runEnds === endsBefore) {
        set({ isSyncing: true, error: "" });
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
      lastSyncTime: null,
      error: "",
      configVersion: 0,

      setPage: (p) => set({ page: p }),

      fetchConfig: async () => {
        set({ loading: true, error: "" });
        try {
          const config = await service().getConfig();
          const hasCredentials = config.serverUrl !== "" && config.apiKey !== "";
          const configured = hasCredentials && config.syncFolders.length > 0;
          let collections = get().collections;
          if (hasCredentials) {
            try {
              collections = await service().listCollections(config.serverUrl, config.apiKey);
            } catch (err) {
              console.error("Failed to fetch collections:", err);
            }
          }
          set({
            config,
            collections,
            isConfigured: configured,
            page: configured ? "sync" : "setup",
            loading: false,
            configVersion: get().configVersion + 1,
          });
        } catch (err) {
          console.error("Failed to fetch config:", err);
          set({
            error: failureText(err, "Failed to load configuration"),
            loading: false,
            configVersion: get().configVersion + 1,
          });
        }
      },

      saveConfig: async (draft, options) => {
        set({ loading: true, error: "" });
        try {
          await service().setConfig(draft, options);
        } catch (err) {
          console.error("Failed to save config:", err);
          set({ error: failureText(err, "Failed to save configuration"), loading: false });
          throw err;
        }
        await get().fetchConfig();
      },

      startSync: () => startRun(() => service().startSync(), "start sync", "Failed to start sync"),

      stopSync: async () => {
        try {
          await service().stopSync();
        } catch (err) {
          console.error("Failed to stop sync:", err);
          set({ error: failureText(err, "Failed to stop sync") });
          throw err;
        }
      },

      startFolderSync: (path) =>
        startRun(() => service().startFolderSync(path), "start folder sync", "Failed to start folder sync"),

      fetchSyncStatus: async () => {
        try {
          const status = await service().getSyncStatus();
          set({
            isSyncing: status.isSyncing === true,
            lastSyncTime: status.lastSyncTime ? new Date(status.lastSyncTime * 1000) : null,
          });
        } catch (err) {
          console.error("Failed to fetch sync status:", err);
        }
      },

      fetchSyncedFiles: async () => {
        try {
          const files = await service().getSyncedFiles();
          set({ syncedFiles: files ?? [] });
        } catch (err) {
          console.error("Failed to fetch synced files:", err);
        }
      },

      addFolder: async (path, collectionId, fileTypes) => {
        const config = get().config;
        if (!config) throw new Error("No configuration available");
        await get().saveConfig(
          draftFrom(config, [
            ...currentFolders(config),
            { folderPath: path, collectionId, fileTypes: fileTypes ?? [] },
          ]),
        );
      },

      removeFolder: async (path) => {
        const config = get().config;
        if (!config) throw new Error("No configuration available");
        await get().saveConfig(
          draftFrom(
            config,
            currentFolders(config).filter((f) => f.folderPath !== path),
          ),
        );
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
          s.onSyncProgress(
            guarded("sync:progress", (p) => {
              set({
                syncProgress: {
                  totalFiles: p.totalFiles,
                  processedFiles: p.processedFiles,
                  currentFile: p.currentFile,
                  phase: p.phase,
                  errors: p.errors,
                },
                isSyncing: true,
              });
            }),
          ),
          s.onSyncComplete(
            guarded("sync:complete", (p) => {
              runEnds++;
              set({
                isSyncing: false,
                lastSyncTime: new Date(p.timestamp * 1000),
                error: "",
                syncProgress: { ...emptyProgress(), phase: "completed" },
              });
              void get().fetchSyncedFiles();
            }),
          ),
          s.onSyncError(
            guarded("sync:error", (p) => {
              runEnds++;
              set({ isSyncing: false, error: p.error });
            }),
          ),
          s.onSyncCancelled(
            guarded<void>("sync:cancelled", () => {
              runEnds++;
              set({ isSyncing: false, error: "", syncProgress: { ...emptyProgress(), phase: "cancelled" } });
            }),
          ),
        ];
        return () => unsubscribers.forEach((u) => u());
      },

      updateSyncProgress: (p) => set({ syncProgress: p }),
      setIsSyncing: (b) => set({ isSyncing: b }),
    };
  });
}

/** The page's one store. */
export const appStore = createAppStore(getAppService);

export function useAppStore<T>(selector: (s: AppStoreState) => T): T {
  return useStore(appStore, selector);
}

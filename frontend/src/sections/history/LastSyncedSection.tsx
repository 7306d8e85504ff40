// The navigation calls this section "Last Synced"; it shows the sync history.
export { SyncHistorySection as LastSyncedSection } from "./SyncHistorySection";

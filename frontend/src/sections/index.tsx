import type { SectionId } from "./types";
import { FoldersSection } from "./folders/FoldersSection";
import { fetchedOnUse } from "../lib/fetchedOnUse";

// Folders is the first screen; the others are fetched when first shown. One still
// being fetched leaves the area empty rather than flashing a spinner.
const fetching = <div aria-busy="true" data-testid="section-loading" />;
const SettingsSection = fetchedOnUse(
  () => import("./settings/SettingsSection").then((m) => m.SettingsSection),
  fetching,
);
const LastSyncedSection = fetchedOnUse(
  () => import("./history/LastSyncedSection").then((m) => m.LastSyncedSection),
  fetching,
);
const LogsSection = fetchedOnUse(() => import("./logs/LogsSection").then((m) => m.LogsSection), fetching);

export function Section({ id }: { id: SectionId }) {
  switch (id) {
    case "settings":
      return <SettingsSection />;
    case "last-synced":
      return <LastSyncedSection />;
    case "logs":
      return <LogsSection />;
    default:
      return <FoldersSection />;
  }
}

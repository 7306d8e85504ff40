import type { SectionId } from "./types";
import { FoldersSection } from "./folders/FoldersSection";
import { SettingsSection } from "./settings/SettingsSection";
import { LastSyncedSection } from "./history/LastSyncedSection";
import { LogsSection } from "./logs/LogsSection";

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

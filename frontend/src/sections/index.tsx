import { lazy, Suspense } from "react";
import type { SectionId } from "./types";
import { FoldersSection } from "./folders/FoldersSection";

// Folders is the first screen; the others are fetched when first shown.
const SettingsSection = lazy(() =>
  import("./settings/SettingsSection").then((m) => ({ default: m.SettingsSection })),
);
const LastSyncedSection = lazy(() =>
  import("./history/LastSyncedSection").then((m) => ({ default: m.LastSyncedSection })),
);
const LogsSection = lazy(() => import("./logs/LogsSection").then((m) => ({ default: m.LogsSection })));

function Chosen({ id }: { id: SectionId }) {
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

/** A section still being fetched leaves the area empty rather than flashing a spinner. */
export function Section({ id }: { id: SectionId }) {
  return (
    <Suspense fallback={<div aria-busy="true" data-testid="section-loading" />}>
      <Chosen id={id} />
    </Suspense>
  );
}

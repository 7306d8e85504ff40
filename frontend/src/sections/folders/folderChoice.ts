import type { DirectoryEntry, FolderCheck } from "../../services/types";
import type { FailureKind } from "../../lib/errors";

/** The directories shown: hidden ones only on request. */
export function visibleEntries(entries: DirectoryEntry[], showHidden: boolean): DirectoryEntry[] {
  return showHidden ? entries : entries.filter((e) => !e.hidden);
}

const CHECK_REASONS = ["not-absolute", "missing", "not-a-folder", "link", "unreadable", "overlaps"];

/** The text key that says why a folder cannot be synced; "" when it can. */
export function folderCheckKey(check: FolderCheck): string {
  if (check.ok) return "";
  return CHECK_REASONS.includes(check.reason) ? `folderCheck.${check.reason}` : "folderCheck.other";
}

const CONNECTION_KINDS = [
  "unreachable",
  "refused-key",
  "not-a-document-server",
  "certificate-not-trusted",
  "timed-out",
];

/** The text key that says a failed connection check plainly. */
export function connectionFailureKey(failure: FailureKind): string {
  return CONNECTION_KINDS.includes(failure.kind) ? `connection.${failure.kind}` : "connection.other";
}

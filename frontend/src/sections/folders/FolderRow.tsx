import { ChevronRight, Folder, Loader2, RefreshCw, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { baseName } from "../../lib/format";
import type { SyncFolderInfo } from "../../services/types";
import { CollectionAvatar } from "./CollectionAvatar";

export function FolderRow({
  folder,
  isSyncing,
  onSync,
  onRemove,
}: {
  folder: SyncFolderInfo;
  isSyncing: boolean;
  onSync(): void;
  onRemove(): void;
}) {
  const { t } = useTranslation();
  const name = baseName(folder.folderPath) || folder.folderPath;
  const collectionLabel = folder.collectionName || folder.collectionId;
  const ownTypes = folder.fileTypes ?? [];

  return (
    <li
      data-testid="folder-row"
      className="flex flex-col gap-2 rounded-xl border border-border bg-card px-4 py-3 text-left shadow-sm"
    >
      <div className="flex items-center gap-3">
        <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">
          <Folder className="size-4" aria-hidden />
        </span>
        <span className="flex shrink-0 items-center gap-1 text-sm font-medium">
          <span data-testid="folder-name">{name}</span>
          <ChevronRight className="size-3.5 text-muted-foreground" aria-hidden />
        </span>
        <span className="flex min-w-0 shrink-0 items-center gap-2">
          <CollectionAvatar label={collectionLabel} />
          <span data-testid="folder-collection" className="max-w-40 truncate text-sm">
            {collectionLabel}
          </span>
        </span>
        <span
          className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground"
          title={folder.folderPath}
        >
          {folder.folderPath}
        </span>
        <Button variant="outline" size="sm" disabled={isSyncing} onClick={onSync}>
          {isSyncing ? (
            <>
              <Loader2 className="animate-spin" aria-hidden />
              Syncing...
            </>
          ) : (
            <>
              <RefreshCw aria-hidden />
              Sync
            </>
          )}
        </Button>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={`${t("folders.removeFolder")}: ${name}`}
          className="text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
          onClick={onRemove}
        >
          <X aria-hidden />
        </Button>
      </div>
      {ownTypes.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5 pl-11">
          <span className="text-xs text-muted-foreground">File types:</span>
          {ownTypes.map((ext) => (
            <Badge key={ext} variant="outline" className="font-mono">
              {ext}
            </Badge>
          ))}
        </div>
      )}
    </li>
  );
}

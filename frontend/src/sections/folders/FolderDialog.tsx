import { Check } from "lucide-react";
import { useId, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import { cn } from "../../components/ui/cn";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import type { Collection } from "../../services/types";
import { PatternsField } from "../settings/PatternsField";
import { CollectionAvatar } from "./CollectionAvatar";
import { fileTypeGroups, isGroupTicked, toggleGroupInDialog } from "./fileTypes";

export interface FolderSelection {
  collectionId: string | null;
  extensions: string[];
  /** The folder's own ignore patterns as typed, one a line. */
  patterns?: string;
}

/** The collection list and the file-type grid, shared by adding and editing a folder. */
export function FolderDialog({
  open,
  onOpenChange,
  title,
  description,
  confirmLabel,
  collections,
  collectionsError,
  onRetryCollections,
  selection,
  onSelectionChange,
  onCancel,
  onConfirm,
  busy,
  error,
  typesDisabled = false,
  typesToggle,
  folderField,
  collectionNote,
  confirmBlocked = false,
}: {
  open: boolean;
  /** Closing by the cross, Escape or a click outside keeps the selection. */
  onOpenChange(open: boolean): void;
  title: string;
  description: string;
  confirmLabel: string;
  collections: Collection[];
  collectionsError: string;
  onRetryCollections(): void;
  selection: FolderSelection;
  onSelectionChange(s: FolderSelection): void;
  onCancel(): void;
  onConfirm(): void;
  busy: boolean;
  error: string;
  /** The grid shows the global types and takes no clicks. */
  typesDisabled?: boolean;
  /** Shown above the grid (the edit dialog's "own file types" switch). */
  typesToggle?: ReactNode;
  /** The folder's path, above the collections. */
  folderField?: ReactNode;
  /** Below the collections (what becomes of the copies when the collection changes). */
  collectionNote?: ReactNode;
  /** Confirming also waits for this (an answer the note asks for). */
  confirmBlocked?: boolean;
}) {
  const { t } = useTranslation();
  const id = useId();
  const canConfirm =
    selection.collectionId !== null &&
    (typesDisabled || selection.extensions.length > 0) &&
    !busy &&
    !confirmBlocked;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[calc(100vh-2rem)] max-w-2xl overflow-y-auto text-left">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>

        <div className="flex flex-col gap-4">
          {error && <ErrorBanner>{error}</ErrorBanner>}
          {folderField}
          <div className="flex flex-col gap-2">
            <span id={`${id}-collections`} className="text-sm font-medium">
              {t("folders.selectCollection")}
            </span>
            {collections.length === 0 && (
              <div
                data-testid="collections-unavailable"
                className="flex flex-wrap items-center justify-between gap-3 rounded-md border border-destructive/20 bg-destructive/10 px-4 py-3 text-sm text-red-700 dark:text-red-300"
                role={collectionsError ? "alert" : "status"}
              >
                <span className="min-w-0 break-words">
                  {collectionsError
                    ? t("folders.collectionsUnavailable", { error: collectionsError })
                    : t("folders.noCollections")}
                </span>
                <Button variant="outline" size="sm" onClick={onRetryCollections}>
                  {t("common.retry")}
                </Button>
              </div>
            )}
            <div
              role="group"
              aria-labelledby={`${id}-collections`}
              className="flex max-h-[200px] flex-col gap-2 overflow-y-auto"
            >
              {collections.map((c) => {
                const selected = c.id === selection.collectionId;
                return (
                  <button
                    key={c.id}
                    type="button"
                    aria-pressed={selected}
                    onClick={() => onSelectionChange({ ...selection, collectionId: c.id })}
                    className={cn(
                      "flex w-full items-center gap-3 rounded-lg border p-3 text-left transition-colors outline-none",
                      "focus-visible:ring-2 focus-visible:ring-ring",
                      selected ? "border-brand bg-brand/10" : "border-border-light hover:bg-accent",
                    )}
                  >
                    <CollectionAvatar label={c.name || c.id} />
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="text-sm font-medium">{c.name}</span>
                      {c.description && (
                        <span className="truncate text-xs text-muted-foreground">{c.description}</span>
                      )}
                    </span>
                    {selected && <Check className="size-4 shrink-0 text-brand" aria-hidden />}
                  </button>
                );
              })}
            </div>
            {collectionNote}
          </div>

          <div className="flex flex-col gap-2">
            <span id={`${id}-types`} className="text-sm font-medium">
              {t("folders.selectFileTypes")}
            </span>
            {typesToggle}
            <div
              role="group"
              aria-labelledby={`${id}-types`}
              // With its boxes disabled nothing in it takes focus: the list itself must, to scroll by keys.
              tabIndex={typesDisabled ? 0 : undefined}
              className="grid max-h-[240px] grid-cols-2 gap-2 overflow-y-auto outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              {fileTypeGroups.map((g) => {
                const boxId = `${id}-group-${g.key}`;
                return (
                  <label
                    key={g.key}
                    htmlFor={boxId}
                    className={cn(
                      "flex items-start gap-3 rounded-lg border border-border-light p-3",
                      typesDisabled ? "opacity-70" : "cursor-pointer hover:bg-accent",
                    )}
                  >
                    <Checkbox
                      id={boxId}
                      className="mt-0.5"
                      disabled={typesDisabled}
                      checked={isGroupTicked(selection.extensions, g)}
                      onCheckedChange={() =>
                        onSelectionChange({
                          ...selection,
                          extensions: toggleGroupInDialog(selection.extensions, g),
                        })
                      }
                    />
                    <span className="flex min-w-0 flex-col">
                      <span className="text-sm font-medium">{t(`fileGroups.${g.key}`)}</span>
                      <span className="truncate text-xs text-muted-foreground">
                        {g.extensions.join(", ")}
                      </span>
                    </span>
                  </label>
                );
              })}
            </div>
          </div>

          <PatternsField
            label={t("ignore.folderPatterns")}
            value={selection.patterns ?? ""}
            onChange={(patterns) => onSelectionChange({ ...selection, patterns })}
          />
        </div>

        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!canConfirm} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

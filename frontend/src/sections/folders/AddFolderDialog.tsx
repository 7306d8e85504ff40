import { Check } from "lucide-react";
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
import { CollectionAvatar } from "./CollectionAvatar";
import { fileTypeGroups, isGroupTicked, toggleGroupInDialog } from "./fileTypes";

export interface AddFolderSelection {
  collectionId: string | null;
  extensions: string[];
}

export function AddFolderDialog({
  open,
  onOpenChange,
  collections,
  selection,
  onSelectionChange,
  onCancel,
  onSelectFolder,
  busy,
  error,
}: {
  open: boolean;
  /** Closing by the cross, Escape or a click outside keeps the selection. */
  onOpenChange(open: boolean): void;
  collections: Collection[];
  selection: AddFolderSelection;
  onSelectionChange(s: AddFolderSelection): void;
  onCancel(): void;
  onSelectFolder(): void;
  busy: boolean;
  error: string;
}) {
  const { t } = useTranslation();
  const canSelect = selection.collectionId !== null && selection.extensions.length > 0 && !busy;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-2xl text-left">
        <DialogHeader>
          <DialogTitle>{t("folders.addFolder")}</DialogTitle>
          <DialogDescription>{t("folders.addFolderDescription")}</DialogDescription>
        </DialogHeader>

        <div className="flex flex-col gap-4">
          {error && <ErrorBanner>{error}</ErrorBanner>}
          <div className="flex flex-col gap-2">
            <span id="add-folder-collections" className="text-sm font-medium">
              {t("folders.selectCollection")}
            </span>
            <div
              role="group"
              aria-labelledby="add-folder-collections"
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
                      selected ? "border-brand bg-brand/10" : "border-border-light hover:bg-surface-hover",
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
          </div>

          <div className="flex flex-col gap-2">
            <span id="add-folder-types" className="text-sm font-medium">
              {t("folders.selectFileTypes")}
            </span>
            <div
              role="group"
              aria-labelledby="add-folder-types"
              className="grid max-h-[240px] grid-cols-2 gap-2 overflow-y-auto"
            >
              {fileTypeGroups.map((g) => {
                const id = `add-folder-group-${g.label.replace(/\s+/g, "-")}`;
                return (
                  <label
                    key={g.label}
                    htmlFor={id}
                    className="flex cursor-pointer items-start gap-3 rounded-lg border border-border-light p-3 hover:bg-surface-hover"
                  >
                    <Checkbox
                      id={id}
                      className="mt-0.5 dark:border-muted-foreground"
                      checked={isGroupTicked(selection.extensions, g)}
                      onCheckedChange={() =>
                        onSelectionChange({
                          ...selection,
                          extensions: toggleGroupInDialog(selection.extensions, g),
                        })
                      }
                    />
                    <span className="flex min-w-0 flex-col">
                      <span className="text-sm font-medium">{g.label}</span>
                      <span className="truncate text-xs text-muted-foreground">
                        {g.extensions.join(", ")}
                      </span>
                    </span>
                  </label>
                );
              })}
            </div>
          </div>
        </div>

        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!canSelect} onClick={onSelectFolder}>
            {t("folders.selectFolderButton")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

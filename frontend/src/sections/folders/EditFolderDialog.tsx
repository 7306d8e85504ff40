import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Checkbox } from "../../components/ui/checkbox";
import { RadioGroup, RadioGroupItem } from "../../components/ui/radio-group";
import { failureText } from "../../lib/errors";
import { returnFocusTo } from "../../lib/focusReturn";
import { baseName } from "../../lib/format";
import type { SyncFolderInfo } from "../../services/types";
import { appStore, useAppStore } from "../../store/appStore";
import { parsePatterns, patternText } from "../settings/ignore";
import { useRemovalsConfirm } from "../settings/useRemovalsConfirm";
import { FolderDialog, type FolderSelection } from "./FolderDialog";

/** Changes a folder's collection and own file types in place, through the same save as every setting. */
export function EditFolderDialog({
  index,
  folder,
  globalTypes,
  onClose,
}: {
  index: number;
  folder: SyncFolderInfo;
  globalTypes: string[];
  onClose(): void;
}) {
  const { t } = useTranslation();
  const collections = useAppStore((s) => s.collections);
  const collectionsError = useAppStore((s) => s.collectionsError);
  const id = useId();
  const [own, setOwn] = useState((folder.fileTypes ?? []).length > 0);
  const [selection, setSelection] = useState<FolderSelection>({
    collectionId: folder.collectionId,
    extensions: [...(own ? (folder.fileTypes ?? []) : globalTypes)],
    patterns: patternText(folder.ignorePatterns),
  });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // What becomes of the copies in the old collection; asked when the collection changes.
  const [copies, setCopies] = useState<"move" | "leave" | null>(null);
  const removals = useRemovalsConfirm();
  const moving = selection.collectionId !== null && selection.collectionId !== folder.collectionId;
  const nameOf = (cid: string) => collections.find((c) => c.id === cid)?.name || cid;
  const from = folder.collectionName || nameOf(folder.collectionId);
  const to = selection.collectionId ? nameOf(selection.collectionId) : "";

  const save = async () => {
    if (selection.collectionId === null) return;
    const fileTypes = own ? selection.extensions : undefined;
    const ignorePatterns = parsePatterns(selection.patterns ?? "");
    setBusy(true);
    setError("");
    try {
      // New types or patterns may leave files out; a no keeps the dialog as typed.
      const confirmedRemovals = await removals.confirm({
        syncFolders: [
          {
            folderPath: folder.folderPath,
            collectionId: selection.collectionId,
            ...(fileTypes?.length ? { fileTypes } : {}),
            ignorePatterns,
          },
        ],
      });
      if (confirmedRemovals === null) return;
      returnFocusTo(`edit:${folder.folderPath}`);
      await appStore.getState().updateFolder(index, selection.collectionId, fileTypes, ignorePatterns, {
        confirmedRemovals,
        ...(moving && copies ? { moveCopies: { [folder.folderPath]: copies === "move" } } : {}),
      });
      onClose();
    } catch (err) {
      console.error("Failed to save folder:", err);
      setError(failureText(err, t("failures.saveConfig")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <FolderDialog
        open
        onOpenChange={(o) => !o && onClose()}
        title={`${t("folders.editFolder")}: ${baseName(folder.folderPath) || folder.folderPath}`}
        description={t("folders.editFolderDescription")}
        confirmLabel={t("common.save")}
        collections={collections}
        collectionsError={collectionsError}
        onRetryCollections={() => void appStore.getState().fetchCollections()}
        selection={own ? selection : { ...selection, extensions: globalTypes }}
        onSelectionChange={setSelection}
        onCancel={onClose}
        onConfirm={() => void save()}
        confirmBlocked={moving && copies === null}
        collectionNote={
          moving && (
            <div data-testid="old-copies" className="flex flex-col gap-2 rounded-lg border border-border p-3">
              <span id={`${id}-copies`} className="text-sm font-medium">
                {t("folders.oldCopies")}
              </span>
              <RadioGroup
                aria-labelledby={`${id}-copies`}
                value={copies ?? ""}
                onValueChange={(v) => setCopies(v === "move" ? "move" : "leave")}
              >
                {(["move", "leave"] as const).map((v) => (
                  <label
                    key={v}
                    htmlFor={`${id}-${v}`}
                    className="flex cursor-pointer items-start gap-3 text-sm"
                  >
                    <RadioGroupItem id={`${id}-${v}`} value={v} className="mt-0.5" />
                    <span className="flex flex-col">
                      <span className="font-medium">
                        {t(v === "move" ? "folders.moveCopies" : "folders.leaveCopies", { from, to })}
                      </span>
                      <span className="text-xs text-muted-foreground">
                        {t(v === "move" ? "folders.moveCopiesDesc" : "folders.leaveCopiesDesc", { from, to })}
                      </span>
                    </span>
                  </label>
                ))}
              </RadioGroup>
            </div>
          )
        }
        busy={busy}
        error={error}
        typesDisabled={!own}
        typesToggle={
          <label htmlFor={`${id}-own`} className="flex cursor-pointer items-start gap-3 text-sm">
            <Checkbox
              id={`${id}-own`}
              className="mt-0.5"
              checked={own}
              onCheckedChange={(c) => {
                const on = c === true;
                setOwn(on);
                if (on && selection.extensions.length === 0)
                  setSelection({ ...selection, extensions: [...globalTypes] });
              }}
            />
            <span className="flex flex-col">
              <span className="font-medium">{t("folders.ownFileTypes")}</span>
              <span className="text-xs text-muted-foreground">{t("folders.ownFileTypesDesc")}</span>
            </span>
          </label>
        }
      />
      {removals.dialog}
    </>
  );
}

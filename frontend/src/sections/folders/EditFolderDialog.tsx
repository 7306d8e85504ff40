import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Checkbox } from "../../components/ui/checkbox";
import { failureText } from "../../lib/errors";
import { returnFocusTo } from "../../lib/focusReturn";
import { baseName } from "../../lib/format";
import { getAppService } from "../../services/appService";
import type { SyncFolderInfo } from "../../services/types";
import { appStore, useAppStore } from "../../store/appStore";
import { parsePatterns, patternText } from "../settings/ignore";
import { useRemovalsConfirm } from "../settings/useRemovalsConfirm";
import { CopiesChoice } from "./CopiesChoice";
import { folderCheckKey } from "./folderChoice";
import { FolderDialog, type FolderSelection } from "./FolderDialog";
import { FolderPathField } from "./FolderPathField";
import { useFolderPicker } from "./folderPicker";

/** Changes a folder's path, collection and own file types in place, through the same save as every setting. */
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
  const [path, setPath] = useState(folder.folderPath);
  const picker = useFolderPicker(setPath);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // What becomes of the copies in the old collection; asked when the collection changes.
  const [copies, setCopies] = useState<"move" | "leave" | null>(null);
  // What becomes of the old place's copies; asked when the path changes.
  const [place, setPlace] = useState<"moved" | "leave" | null>(null);
  const removals = useRemovalsConfirm();
  const moving = selection.collectionId !== null && selection.collectionId !== folder.collectionId;
  const typed = path.trim();
  const relocating = typed !== "" && typed !== folder.folderPath;
  const nameOf = (cid: string) => collections.find((c) => c.id === cid)?.name || cid;
  const from = folder.collectionName || nameOf(folder.collectionId);
  const to = selection.collectionId ? nameOf(selection.collectionId) : "";

  // The new path as the native side cleaned it; null when it refused it (the reason is shown).
  const checkedPath = async (): Promise<string | null> => {
    if (!relocating) return folder.folderPath;
    const check = await getAppService().checkFolder(typed, folder.folderPath);
    if (check.ok) return check.path;
    setError(t(folderCheckKey(check), { path: check.path || typed, detail: check.detail }));
    return null;
  };

  const save = async () => {
    if (selection.collectionId === null) return;
    const fileTypes = own ? selection.extensions : undefined;
    const ignorePatterns = parsePatterns(selection.patterns ?? "");
    setBusy(true);
    setError("");
    try {
      const folderPath = await checkedPath();
      if (folderPath === null) return;
      const moved = folderPath !== folder.folderPath && place !== null;
      // New types or patterns may leave files out; a no keeps the dialog as typed.
      const confirmedRemovals = await removals.confirm({
        syncFolders: [
          {
            folderPath,
            collectionId: selection.collectionId,
            ...(fileTypes?.length ? { fileTypes } : {}),
            ignorePatterns,
          },
        ],
      });
      if (confirmedRemovals === null) return;
      returnFocusTo(`edit:${folderPath}`);
      await appStore.getState().updateFolder(
        index,
        { folderPath, collectionId: selection.collectionId, fileTypes, ignorePatterns },
        {
          confirmedRemovals,
          ...(moving && copies ? { moveCopies: { [folderPath]: copies === "move" } } : {}),
          ...(moved
            ? { movedFolders: { [folderPath]: { from: folder.folderPath, moved: place === "moved" } } }
            : {}),
        },
      );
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
        confirmBlocked={typed === "" || (moving && copies === null) || (relocating && place === null)}
        folderField={
          <div className="flex flex-col gap-3">
            <FolderPathField
              value={path}
              onChange={setPath}
              picker={picker}
              disabled={busy}
              nativeLabel={t("wizard.changeFolder")}
            />
            {relocating && (
              <CopiesChoice<"moved" | "leave">
                testId="old-place"
                label={t("folders.oldPlace", { from: folder.folderPath })}
                value={place}
                onChange={setPlace}
                options={[
                  {
                    value: "moved",
                    title: t("folders.folderMoved"),
                    description: t("folders.folderMovedDesc"),
                  },
                  {
                    value: "leave",
                    title: t("folders.leavePlace"),
                    description: t("folders.leavePlaceDesc", { from: folder.folderPath }),
                  },
                ]}
              />
            )}
          </div>
        }
        collectionNote={
          moving && (
            <CopiesChoice<"move" | "leave">
              testId="old-copies"
              label={t("folders.oldCopies")}
              value={copies}
              onChange={setCopies}
              options={(["move", "leave"] as const).map((v) => ({
                value: v,
                title: t(v === "move" ? "folders.moveCopies" : "folders.leaveCopies", { from, to }),
                description: t(v === "move" ? "folders.moveCopiesDesc" : "folders.leaveCopiesDesc", {
                  from,
                  to,
                }),
              }))}
            />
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

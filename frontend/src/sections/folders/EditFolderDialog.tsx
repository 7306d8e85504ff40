import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Checkbox } from "../../components/ui/checkbox";
import { failureText } from "../../lib/errors";
import { baseName } from "../../lib/format";
import type { SyncFolderInfo } from "../../services/types";
import { appStore, useAppStore } from "../../store/appStore";
import { parsePatterns, patternText } from "../settings/ignore";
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

  const save = async () => {
    if (selection.collectionId === null) return;
    setBusy(true);
    setError("");
    try {
      await appStore
        .getState()
        .updateFolder(
          index,
          selection.collectionId,
          own ? selection.extensions : undefined,
          parsePatterns(selection.patterns ?? ""),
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
  );
}

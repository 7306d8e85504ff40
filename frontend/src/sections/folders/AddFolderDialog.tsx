import { useState } from "react";
import { useTranslation } from "react-i18next";
import { failureText } from "../../lib/errors";
import { getAppService } from "../../services/appService";
import { appStore, useAppStore } from "../../store/appStore";
import { parsePatterns } from "../settings/ignore";
import { allGroupExtensions } from "./fileTypes";
import { FolderDialog, type FolderSelection } from "./FolderDialog";
import { folderCheckKey } from "./folderChoice";
import { FolderPathField } from "./FolderPathField";
import { useFolderPicker } from "./folderPicker";

const initialSelection = (): FolderSelection => ({
  collectionId: null,
  extensions: [...allGroupExtensions],
});

/**
 * The dialog "Add folder" opens: pick a collection and file types, then the folder itself (typed,
 * browsed, or from the system's dialog). The choice survives closing the dialog by its cross;
 * Cancel and a saved folder start the next one afresh.
 */
export function AddFolderDialog({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
}) {
  const { t } = useTranslation();
  const collections = useAppStore((s) => s.collections);
  const collectionsError = useAppStore((s) => s.collectionsError);
  const [selection, setSelection] = useState<FolderSelection>(initialSelection);
  const [path, setPath] = useState("");
  const [picking, setPicking] = useState(false);
  const [error, setError] = useState("");
  const picker = useFolderPicker(setPath);

  const close = () => {
    onOpenChange(false);
    setError("");
    setSelection(initialSelection());
    setPath("");
  };

  const add = async (folder: string) => {
    if (selection.collectionId === null) return;
    const check = await getAppService().checkFolder(folder);
    if (!check.ok) {
      setPath(folder);
      setError(t(folderCheckKey(check), { path: check.path, detail: check.detail }));
      return;
    }
    await appStore
      .getState()
      .addFolder(
        check.path,
        selection.collectionId,
        selection.extensions,
        parsePatterns(selection.patterns ?? ""),
      );
    close();
  };

  // A typed or browsed path is added as it is; without one the system's dialog asks for it.
  const confirm = async () => {
    setPicking(true);
    setError("");
    try {
      const folder = path.trim() || (await picker.pick());
      if (folder) await add(folder);
    } catch (err) {
      console.error("Failed to add folder:", err);
      setError(failureText(err, t("failures.saveConfig")));
    } finally {
      setPicking(false);
    }
  };

  return (
    <FolderDialog
      open={open}
      onOpenChange={(o) => {
        // An error belongs to the attempt it answered.
        if (!o) setError("");
        onOpenChange(o);
      }}
      title={t("folders.addFolder")}
      description={t("folders.addFolderDescription")}
      confirmLabel={path.trim() ? t("folders.addFolder") : t("folders.selectFolderButton")}
      collections={collections}
      collectionsError={collectionsError}
      onRetryCollections={() => void appStore.getState().fetchCollections()}
      selection={selection}
      onSelectionChange={setSelection}
      onCancel={close}
      onConfirm={() => void confirm()}
      busy={picking}
      error={error}
      folderField={<FolderPathField value={path} onChange={setPath} picker={picker} disabled={picking} />}
    />
  );
}

import { Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { failureText } from "../../lib/errors";
import { getAppService } from "../../services/appService";
import { appStore, useAppStore } from "../../store/appStore";
import { parsePatterns } from "../settings/ignore";
import { allGroupExtensions } from "./fileTypes";
import { FolderDialog, type FolderSelection } from "./FolderDialog";

const initialSelection = (): FolderSelection => ({
  collectionId: null,
  extensions: [...allGroupExtensions],
});

/**
 * The "Add folder" button and the dialog it opens: pick a collection and file types, then the
 * folder itself. The choice survives closing the dialog by its cross; Cancel and a saved folder
 * start the next one afresh.
 */
export function AddFolderDialog() {
  const { t } = useTranslation();
  const collections = useAppStore((s) => s.collections);
  const collectionsError = useAppStore((s) => s.collectionsError);
  const [open, setOpen] = useState(false);
  const [selection, setSelection] = useState<FolderSelection>(initialSelection);
  const [picking, setPicking] = useState(false);
  const [error, setError] = useState("");

  const close = () => {
    setOpen(false);
    setSelection(initialSelection());
  };

  const pickAndAdd = async () => {
    if (selection.collectionId === null) return;
    setPicking(true);
    setError("");
    try {
      let path: string;
      try {
        path = await getAppService().selectFolder();
      } catch (err) {
        console.error("Failed to select folder:", err);
        setError(failureText(err, t("failures.selectFolder")));
        return;
      }
      if (!path) return;
      try {
        await appStore
          .getState()
          .addFolder(
            path,
            selection.collectionId,
            selection.extensions,
            parsePatterns(selection.patterns ?? ""),
          );
        close();
      } catch (err) {
        console.error("Failed to add folder:", err);
        setError(failureText(err, t("failures.saveConfig")));
      }
    } finally {
      setPicking(false);
    }
  };

  return (
    <>
      <Button
        variant="outline"
        size="sm"
        onClick={() => {
          setError("");
          setOpen(true);
        }}
      >
        <Plus aria-hidden />
        {t("folders.addFolder")}
      </Button>
      <FolderDialog
        open={open}
        onOpenChange={setOpen}
        title={t("folders.addFolder")}
        description={t("folders.addFolderDescription")}
        confirmLabel={t("folders.selectFolderButton")}
        collections={collections}
        collectionsError={collectionsError}
        onRetryCollections={() => void appStore.getState().fetchCollections()}
        selection={selection}
        onSelectionChange={setSelection}
        onCancel={close}
        onConfirm={() => void pickAndAdd()}
        busy={picking}
        error={error}
      />
    </>
  );
}

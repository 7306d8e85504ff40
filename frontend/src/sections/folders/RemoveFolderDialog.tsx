import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";

/** Asks before a folder is removed and says that nothing is deleted. */
export function RemoveFolderDialog({
  path,
  isLast,
  onCancel,
  onConfirm,
}: {
  path: string | null;
  isLast: boolean;
  onCancel(): void;
  onConfirm(path: string): void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog open={path !== null} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent className="text-left">
        <DialogHeader>
          <DialogTitle>{t("folders.removeConfirmTitle")}</DialogTitle>
          <DialogDescription className="break-words">
            {t("folders.removeConfirmText", { path: path ?? "" })}
            {isLast && <> {t("folders.removeConfirmLast")}</>}
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button variant="destructive" onClick={() => path !== null && onConfirm(path)}>
            {t("folders.removeFolder")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

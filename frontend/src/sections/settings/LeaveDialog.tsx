import { useTranslation } from "react-i18next";
import { backToOpener } from "../../lib/focusReturn";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";

/** Asked when the user leaves Settings with changes not saved. */
export function LeaveDialog({
  opener,
  onStay,
  onDiscard,
}: {
  opener: HTMLElement | null;
  onStay(): void;
  onDiscard(): void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog open onOpenChange={(o) => !o && onStay()}>
      <DialogContent className="text-left" data-testid="leave-dialog" onCloseAutoFocus={backToOpener(opener)}>
        <DialogHeader>
          <DialogTitle>{t("settings.leaveTitle")}</DialogTitle>
          <DialogDescription>{t("settings.leaveText")}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onDiscard}>
            {t("settings.discard")}
          </Button>
          <Button autoFocus onClick={onStay}>
            {t("settings.stay")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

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
import type { RemovalPreview } from "../../services/types";
import { backToOpener } from "../../lib/focusReturn";
import { PathExamples } from "../folders/PathExamples";
import { removalViews } from "./removals";

/** Asks before a save that makes the next sync delete server copies: how many per folder, and a few of them. */
export function RemovalsDialog({
  preview,
  opener,
  onAnswer,
}: {
  preview: RemovalPreview;
  /** Takes the focus back when the dialog goes (it was opened after a call, not by a trigger). */
  opener: HTMLElement | null;
  onAnswer(yes: boolean): void;
}) {
  const { t } = useTranslation();
  const views = removalViews(preview);
  return (
    <Dialog open onOpenChange={(o) => !o && onAnswer(false)}>
      <DialogContent
        className="max-h-[calc(100vh-2rem)] overflow-y-auto text-left"
        data-testid="removals-dialog"
        onCloseAutoFocus={backToOpener(opener)}
      >
        <DialogHeader>
          <DialogTitle className="leading-snug">{t("removals.title", { count: preview.total })}</DialogTitle>
          <DialogDescription>{t("removals.explain")}</DialogDescription>
        </DialogHeader>
        <ul className="flex flex-col gap-3 text-sm">
          {views.map((v) => (
            <li key={v.folder} data-testid="removals-folder">
              <p className="font-medium break-words" title={v.folder}>
                {t("removals.folder", { name: v.name, count: v.count })}
              </p>
              <PathExamples
                paths={v.examples}
                more={v.more}
                moreText={t("removals.more", { count: v.more })}
              />
            </li>
          ))}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={() => onAnswer(false)}>
            {t("removals.cancel")}
          </Button>
          <Button variant="destructive" onClick={() => onAnswer(true)}>
            {t("removals.confirm", { count: preview.total })}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

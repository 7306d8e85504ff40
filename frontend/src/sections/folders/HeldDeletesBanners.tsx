import { useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { WarningBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "../../components/ui/dialog";
import { failureText } from "../../lib/errors";
import type { HeldDeletes, SyncFolderInfo } from "../../services/types";
import { appStore } from "../../store/appStore";
import { heldViews, type HeldView } from "./heldDeletes";
import { PathExamples } from "./PathExamples";

/** One banner per folder whose server copies wait for the user's answer (or were kept), each with its dialog. */
export function HeldDeletesBanners({
  holds,
  folders,
  onGone,
}: {
  holds: HeldDeletes[];
  folders: SyncFolderInfo[];
  /** Takes the focus when a yes removes the banner that opened the dialog. */
  onGone(): void;
}) {
  const views = useMemo(() => heldViews(holds, folders), [holds, folders]);
  if (views.length === 0) return null;
  return (
    <div className="flex flex-col gap-3" data-testid="held-deletes">
      {views.map((v) => (
        <HeldBanner key={v.folder} view={v} onGone={onGone} />
      ))}
    </div>
  );
}

function HeldBanner({ view, onGone }: { view: HeldView; onGone(): void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  // Set before the answer: a yes can remove the banner, dialog and all, before the answer returns.
  const deleting = useRef(false);
  const { folder, name, count } = view;

  const answer = async (yes: boolean) => {
    setBusy(true);
    setFailure("");
    deleting.current = yes;
    try {
      await appStore.getState().answerHeldDeletes(folder, yes);
      setOpen(false);
      if (!yes) appStore.getState().showToast(t("held.keptToast"));
    } catch (err) {
      deleting.current = false;
      setFailure(failureText(err, t("failures.confirmDeletes")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <WarningBanner data-testid="held-banner" className="flex flex-wrap items-center gap-3">
      <span className="min-w-0 flex-1 text-left break-words">
        {view.kept ? t("held.kept", { count, name }) : t("held.banner", { count, name })}
      </span>
      <Dialog
        open={open}
        onOpenChange={(o) => {
          if (!busy) setOpen(o);
          if (o) setFailure("");
        }}
      >
        <DialogTrigger asChild>
          <Button variant="outline" size="sm" aria-label={t("held.reviewFolder", { name })}>
            {t("held.review")}
          </Button>
        </DialogTrigger>
        <DialogContent
          className="text-left"
          data-testid="held-dialog"
          onCloseAutoFocus={(e) => {
            // The banner goes with a yes: the focus must not fall to the page body.
            if (deleting.current) {
              e.preventDefault();
              onGone();
            }
          }}
        >
          <DialogHeader>
            <DialogTitle className="leading-snug">{t("held.title", { count, name })}</DialogTitle>
            <DialogDescription className="break-words">
              {t("held.explain", { path: folder })}
            </DialogDescription>
          </DialogHeader>
          {view.examples.length > 0 && (
            <div className="text-sm">
              <p>{t("held.examples")}</p>
              <PathExamples
                testId="held-examples"
                paths={view.examples}
                more={view.more}
                moreText={t("held.more", { count: view.more })}
              />
            </div>
          )}
          {failure && (
            <p role="alert" className="text-sm text-red-700 dark:text-red-300">
              {failure}
            </p>
          )}
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={() => void answer(false)}>
              {t("held.keep")}
            </Button>
            <Button variant="destructive" disabled={busy} onClick={() => void answer(true)}>
              {t("held.confirm", { count })}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </WarningBanner>
  );
}

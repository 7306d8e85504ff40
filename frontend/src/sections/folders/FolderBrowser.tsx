import { ArrowUp, Folder } from "lucide-react";
import { useCallback, useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { failureText } from "../../lib/errors";
import { getAppService } from "../../services/appService";
import type { DirectoryListing } from "../../services/types";
import { visibleEntries } from "./folderChoice";

/**
 * Chooses a folder from the program's listing of the computer's directories: the way to a folder
 * where the system's dialog cannot open (browser mode on a machine without a display).
 */
export function FolderBrowser({
  open,
  start,
  onOpenChange,
  onChoose,
}: {
  open: boolean;
  /** Where to start; "" or a path that cannot be listed starts at the home folder. */
  start: string;
  onOpenChange(open: boolean): void;
  onChoose(path: string): void;
}) {
  const { t } = useTranslation();
  const id = useId();
  const [listing, setListing] = useState<DirectoryListing | null>(null);
  const [showHidden, setShowHidden] = useState(false);
  const [error, setError] = useState("");

  const show = useCallback(
    (answer: DirectoryListing | unknown) => {
      if (isListing(answer)) {
        setListing(answer);
        setError("");
      } else {
        setError(failureText(answer, t("browser.failed")));
      }
    },
    [t],
  );
  const load = (path: string) => void fetchListing(path, false).then(show);

  useEffect(() => {
    if (!open) return;
    let live = true;
    void fetchListing(start.trim(), true).then((answer) => live && show(answer));
    return () => {
      live = false;
    };
  }, [open, start, show]);

  const entries = listing ? visibleEntries(listing.entries, showHidden) : [];

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[calc(100vh-2rem)] max-w-xl overflow-y-auto text-left">
        <DialogHeader>
          <DialogTitle>{t("browser.title")}</DialogTitle>
          <DialogDescription>{t("browser.description")}</DialogDescription>
        </DialogHeader>
        {error && <ErrorBanner>{error}</ErrorBanner>}
        {listing && (
          <div className="flex flex-col gap-3">
            <div className="flex items-center gap-2">
              <Button
                variant="outline"
                size="sm"
                disabled={listing.parent === null}
                onClick={() => listing.parent !== null && load(listing.parent)}
              >
                <ArrowUp aria-hidden />
                {t("browser.up")}
              </Button>
              <span data-testid="browser-path" className="min-w-0 font-mono text-sm break-all">
                {listing.path}
              </span>
            </div>
            <label htmlFor={`${id}-hidden`} className="flex cursor-pointer items-center gap-2 text-sm">
              <Checkbox
                id={`${id}-hidden`}
                checked={showHidden}
                onCheckedChange={(c) => setShowHidden(c === true)}
              />
              {t("browser.showHidden")}
            </label>
            <ul
              aria-label={t("browser.folders")}
              className="flex max-h-[300px] flex-col gap-1 overflow-y-auto rounded-md border border-border p-1"
            >
              {entries.map((e) => (
                <li key={e.path}>
                  <button
                    type="button"
                    disabled={!e.readable}
                    onClick={() => load(e.path)}
                    className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:text-muted-foreground"
                  >
                    <Folder className="size-4 shrink-0" aria-hidden />
                    <span className="min-w-0 break-all">{e.name}</span>
                    {!e.readable && <span className="text-xs">({t("browser.unreadable")})</span>}
                  </button>
                </li>
              ))}
              {entries.length === 0 && (
                <li className="px-2 py-1.5 text-sm text-muted-foreground">{t("browser.empty")}</li>
              )}
            </ul>
            {listing.truncated && (
              <p className="text-sm text-muted-foreground">
                {t("browser.truncated", { count: listing.entries.length })}
              </p>
            )}
          </div>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!listing} onClick={() => listing && onChoose(listing.path)}>
            {t("browser.choose")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function isListing(v: unknown): v is DirectoryListing {
  return typeof v === "object" && v !== null && "entries" in v && "path" in v;
}

/** The listing of `path`, or the failure; a start that cannot be listed falls back to the home folder. */
async function fetchListing(path: string, fallBackHome: boolean): Promise<DirectoryListing | unknown> {
  const service = getAppService();
  try {
    return await service.listDirectories(path);
  } catch (err) {
    if (!fallBackHome || path === "") return err;
    try {
      return await service.listDirectories("");
    } catch (again) {
      return again;
    }
  }
}

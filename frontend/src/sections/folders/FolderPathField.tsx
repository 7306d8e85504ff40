import { FolderSearch } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { NoticeBanner } from "../../components/ui/banner";
import { TextField } from "../../components/ui/input";
import { getAppService } from "../../services/appService";
import { FolderBrowser } from "./FolderBrowser";

/**
 * A folder's path: typed, chosen in the system's dialog where there is one, or browsed in the
 * page. When the system's dialog cannot open, the page says so and opens the browser instead.
 */
export function FolderPathField({
  value,
  onChange,
  picker,
  disabled = false,
  nativeLabel,
}: {
  value: string;
  onChange(path: string): void;
  picker: FolderPicker;
  disabled?: boolean;
  /** The system dialog's button; left out where the dialog's own confirm opens it. */
  nativeLabel?: string;
}) {
  const { t } = useTranslation();
  const { browsing, setBrowsing, noDialog } = picker;

  return (
    <div className="flex flex-col gap-2">
      <TextField
        label={t("folders.pathLabel")}
        placeholder={t("folders.pathPlaceholder")}
        value={value}
        disabled={disabled}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
      />
      <div className="flex flex-wrap gap-2">
        {nativeLabel && (
          <Button variant="outline" disabled={disabled} onClick={() => void picker.pick()}>
            {nativeLabel}
          </Button>
        )}
        <Button variant="outline" disabled={disabled} onClick={() => setBrowsing(true)}>
          <FolderSearch aria-hidden />
          {t("folders.browse")}
        </Button>
      </div>
      {noDialog && <NoticeBanner data-testid="no-folder-dialog">{t("folders.noDialog")}</NoticeBanner>}
      <FolderBrowser
        open={browsing}
        start={value}
        onOpenChange={setBrowsing}
        onChoose={(path) => {
          onChange(path);
          setBrowsing(false);
        }}
      />
    </div>
  );
}

export interface FolderPicker {
  browsing: boolean;
  setBrowsing(open: boolean): void;
  /** The system's dialog failed to open: the page said so and offered its browser. */
  noDialog: boolean;
  /** Opens the system's dialog; its choice goes to `onPicked` and comes back ("" for none). */
  pick(): Promise<string>;
}

export function useFolderPicker(onPicked: (path: string) => void): FolderPicker {
  const [browsing, setBrowsing] = useState(false);
  const [noDialog, setNoDialog] = useState(false);
  const pick = async () => {
    const path = await pickWithFallback(() => {
      setNoDialog(true);
      setBrowsing(true);
    });
    if (path) onPicked(path);
    return path;
  };
  return { browsing, setBrowsing, noDialog, pick };
}

/**
 * The system dialog's choice ("" when closed without one); when the dialog cannot open at all,
 * `onUnavailable` runs and "" comes back, so the caller offers the page's browser.
 */
export async function pickWithFallback(onUnavailable: () => void): Promise<string> {
  try {
    return await getAppService().selectFolder();
  } catch (err) {
    console.error("Failed to open the folder dialog:", err);
    onUnavailable();
    return "";
  }
}

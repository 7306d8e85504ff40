import { FolderSearch } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { NoticeBanner } from "../../components/ui/banner";
import { TextField } from "../../components/ui/input";
import { FolderBrowser } from "./FolderBrowser";
import type { FolderPicker } from "./folderPicker";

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

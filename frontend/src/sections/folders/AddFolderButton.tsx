import { Plus } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/ui/button";
import { fetchedOnUse } from "../../lib/fetchedOnUse";

// Only a click opens it, so the first screen does not wait for it.
const AddFolderDialog = fetchedOnUse(() => import("./folderDialogs").then((m) => m.AddFolderDialog), null);

/** The "Add folder" button; its dialog stays mounted once opened, so closing by the cross keeps the choice. */
export function AddFolderButton() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [used, setUsed] = useState(false);

  return (
    <>
      <Button
        variant="outline"
        size="sm"
        onClick={() => {
          setUsed(true);
          setOpen(true);
        }}
      >
        <Plus aria-hidden />
        {t("folders.addFolder")}
      </Button>
      {used && <AddFolderDialog open={open} onOpenChange={setOpen} />}
    </>
  );
}

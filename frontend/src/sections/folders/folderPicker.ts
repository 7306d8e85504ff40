import { useState } from "react";
import { getAppService } from "../../services/appService";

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

import { useState, type ReactNode } from "react";
import { focusedControl } from "../../lib/focusReturn";
import { getAppService } from "../../services/appService";
import type { ConfigInput, RemovalPreview } from "../../services/types";
import { confirmedKeys } from "./removals";
import { fetchedOnUse } from "../../lib/fetchedOnUse";

// Fetched only when a save would remove server copies.
const RemovalsDialog = fetchedOnUse(() => import("./RemovalsDialog").then((m) => m.RemovalsDialog), null);

type Asked = { preview: RemovalPreview; opener: HTMLElement | null; resolve(yes: boolean): void };

/**
 * Before a save: asks the native side what the proposed settings would remove and, when anything,
 * asks the user. Answers the yes to send with the save ({} when nothing is removed), or null for a no.
 */
export function useRemovalsConfirm(): {
  confirm(input: Partial<ConfigInput>): Promise<Record<string, string> | null>;
  dialog: ReactNode;
} {
  const [asked, setAsked] = useState<Asked | null>(null);
  const confirm = async (input: Partial<ConfigInput>) => {
    const preview = await getAppService().previewRemovals(input);
    if (preview.total <= 0) return {};
    const opener = focusedControl();
    const yes = await new Promise<boolean>((resolve) => setAsked({ preview, opener, resolve }));
    setAsked(null);
    return yes ? confirmedKeys(preview) : null;
  };
  const dialog = asked && (
    <RemovalsDialog preview={asked.preview} opener={asked.opener} onAnswer={(yes) => asked.resolve(yes)} />
  );
  return { confirm, dialog };
}

import { useTranslation } from "react-i18next";
import type { CommonCause } from "../../lib/problems";

type T = (key: string, options?: Record<string, unknown>) => string;

/** A record's status in the language shown; an unknown status as received. */
export const statusText = (t: T, status: string) =>
  status ? t(`status.${status.toLowerCase()}`, { defaultValue: status }) : t("status.unknown");

/** The one sentence that says why every file of a run failed. */
export function useCauseText() {
  const { t } = useTranslation();
  return (cause: CommonCause) =>
    cause.kind === "unauthorized"
      ? t("problems.apiKeyRefused")
      : t("problems.serverUnreachable", { reason: cause.reason });
}

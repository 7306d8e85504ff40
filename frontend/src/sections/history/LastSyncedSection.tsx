import { useTranslation } from "react-i18next";

export function LastSyncedSection() {
  const { t } = useTranslation();
  return <h1 className="text-2xl font-semibold">{t("lastSynced.title")}</h1>;
}

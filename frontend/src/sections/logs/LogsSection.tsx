import { useTranslation } from "react-i18next";

export function LogsSection() {
  const { t } = useTranslation();
  return <h1 className="text-2xl font-semibold">{t("logs.title")}</h1>;
}

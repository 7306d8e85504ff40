import { useTranslation } from "react-i18next";

export function SettingsSection() {
  const { t } = useTranslation();
  return <h1 className="text-2xl font-semibold">{t("settings.title")}</h1>;
}

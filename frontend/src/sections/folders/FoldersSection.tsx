import { useTranslation } from "react-i18next";

export function FoldersSection() {
  const { t } = useTranslation();
  return <h1 className="text-2xl font-semibold">{t("folders.title")}</h1>;
}

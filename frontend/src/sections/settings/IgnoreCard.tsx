import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { ErrorBanner } from "../../components/ui/banner";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Checkbox } from "../../components/ui/checkbox";
import { Input } from "../../components/ui/input";
import { failureText } from "../../lib/errors";
import { getAppService } from "../../services/appService";
import type { ConfigResponse, IgnoreSettings } from "../../services/types";
import { appStore } from "../../store/appStore";
import { buildDraft } from "./draft";
import { parsePatterns, parseSizeLimit, patternText } from "./ignore";
import { PatternsField } from "./PatternsField";

/** What is left out of the sync, with its own save: before it, how many server copies the new rules would remove. */
export function IgnoreCard({ config }: { config: ConfigResponse }) {
  const { t } = useTranslation();
  const id = useId();
  const [builtin, setBuiltin] = useState(config.useDefaultIgnores);
  const [hidden, setHidden] = useState(config.skipHidden);
  const [patterns, setPatterns] = useState(patternText(config.ignorePatterns));
  const [size, setSize] = useState(config.maxFileSizeMb ? String(config.maxFileSizeMb) : "");
  const [removals, setRemovals] = useState(0);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);

  const proposed: Omit<IgnoreSettings, "maxFileSizeMb"> = {
    ignorePatterns: parsePatterns(patterns),
    useDefaultIgnores: builtin,
    skipHidden: hidden,
  };
  const key = JSON.stringify(proposed);
  const dirty =
    key !==
      JSON.stringify({
        ignorePatterns: config.ignorePatterns,
        useDefaultIgnores: config.useDefaultIgnores,
        skipHidden: config.skipHidden,
      }) || parseSizeLimit(size) !== config.maxFileSizeMb;

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      getAppService()
        .previewIgnoreRemovals(JSON.parse(key) as typeof proposed)
        .then((n) => live && setRemovals(n))
        .catch((err: unknown) => console.error("Failed to preview removals:", err));
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key]);

  const save = async () => {
    const maxFileSizeMb = parseSizeLimit(size);
    if (maxFileSizeMb === null) {
      setError(t("ignore.sizeInvalid"));
      return;
    }
    setSaving(true);
    setError("");
    try {
      await appStore.getState().saveConfig(
        buildDraft({}, config, (u) => u),
        { ignore: { ...proposed, maxFileSizeMb } },
      );
      appStore.getState().showToast(t("settings.saved"));
    } catch (err) {
      setError(failureText(err, t("errors.failedToSave")));
    } finally {
      setSaving(false);
    }
  };

  const toggle = (
    checked: boolean,
    label: string,
    desc: string,
    onChange: (v: boolean) => void,
    name: string,
  ) => (
    <label htmlFor={`${id}-${name}`} className="flex cursor-pointer items-start gap-3 text-left">
      <Checkbox
        id={`${id}-${name}`}
        className="mt-0.5"
        checked={checked}
        onCheckedChange={(c) => onChange(c === true)}
      />
      <span className="flex flex-col">
        <span className="text-sm font-medium">{label}</span>
        <span className="text-xs text-muted-foreground">{desc}</span>
      </span>
    </label>
  );

  return (
    <Card data-testid="ignore-card">
      <CardHeader title={t("ignore.title")} description={t("ignore.description")} />
      <CardContent className="flex flex-col gap-4 text-left">
        {error && <ErrorBanner>{error}</ErrorBanner>}
        {toggle(builtin, t("ignore.builtin"), t("ignore.builtinDesc"), setBuiltin, "builtin")}
        {toggle(hidden, t("ignore.hidden"), t("ignore.hiddenDesc"), setHidden, "hidden")}
        <PatternsField
          label={t("ignore.patterns")}
          value={patterns}
          onChange={setPatterns}
          help={t("ignore.patternsHelp")}
        />
        <div className="flex items-center gap-2 text-sm">
          <label htmlFor={`${id}-size`}>{t("ignore.maxSize")}</label>
          <Input
            id={`${id}-size`}
            inputMode="numeric"
            className="h-7 w-24"
            placeholder={t("ignore.noLimit")}
            value={size}
            onChange={(e) => setSize(e.target.value)}
          />
          <span>MB</span>
        </div>
        {removals > 0 && (
          <p data-testid="ignore-preview" role="status" className="text-sm text-warning">
            {t("ignore.preview", { count: removals })}
          </p>
        )}
        <div className="flex justify-end">
          <Button disabled={saving || !dirty} onClick={() => void save()}>
            {t("ignore.save")}
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}

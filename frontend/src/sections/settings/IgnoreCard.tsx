import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Card, CardContent, CardHeader } from "../../components/ui/card";
import { Checkbox } from "../../components/ui/checkbox";
import { Input } from "../../components/ui/input";
import type { RemovalPreview } from "../../services/types";
import type { IgnoreForm } from "./ignore";
import { PatternsField } from "./PatternsField";

/** What is left out of the sync, saved with the rest of Settings; the preview says what the next sync would remove. */
export function IgnoreCard({
  value,
  onChange,
  preview,
  sizeError,
}: {
  value: IgnoreForm;
  onChange(v: IgnoreForm): void;
  preview: RemovalPreview | null;
  sizeError: string;
}) {
  const { t } = useTranslation();
  const id = useId();
  const removals = preview?.total ?? 0;
  const unmatched = preview?.unmatchedPatterns ?? [];

  const toggle = (checked: boolean, label: string, desc: string, name: "builtin" | "hidden") => (
    <label htmlFor={`${id}-${name}`} className="flex cursor-pointer items-start gap-3 text-left">
      <Checkbox
        id={`${id}-${name}`}
        className="mt-0.5"
        checked={checked}
        onCheckedChange={(c) => onChange({ ...value, [name]: c === true })}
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
        {toggle(value.builtin, t("ignore.builtin"), t("ignore.builtinDesc"), "builtin")}
        {toggle(value.hidden, t("ignore.hidden"), t("ignore.hiddenDesc"), "hidden")}
        <PatternsField
          label={t("ignore.patterns")}
          value={value.patterns}
          onChange={(patterns) => onChange({ ...value, patterns })}
          help={t("ignore.patternsHelp")}
          notes={
            unmatched.length > 0 && (
              <ul
                data-testid="unmatched-patterns"
                className="flex flex-col gap-0.5 text-xs text-text-secondary"
              >
                {unmatched.map((p) => (
                  <li key={p}>
                    <span className="font-mono">{p}</span> — {t("ignore.unmatched")}
                  </li>
                ))}
              </ul>
            )
          }
        />
        <div className="flex flex-col gap-1 text-sm">
          <div className="flex items-center gap-2">
            <label htmlFor={`${id}-size`}>{t("ignore.maxSize")}</label>
            <Input
              id={`${id}-size`}
              inputMode="numeric"
              className="h-7 w-24"
              placeholder={t("ignore.noLimit")}
              value={value.size}
              aria-invalid={sizeError !== ""}
              aria-describedby={sizeError ? `${id}-size-error` : undefined}
              onChange={(e) => onChange({ ...value, size: e.target.value })}
            />
            <span>MB</span>
          </div>
          {sizeError && (
            <span id={`${id}-size-error`} role="alert" className="text-red-700 dark:text-red-300">
              {sizeError}
            </span>
          )}
        </div>
        {removals > 0 && (
          <p data-testid="ignore-preview" role="status" className="text-sm text-warning">
            {t("ignore.preview", { count: removals })}
          </p>
        )}
      </CardContent>
    </Card>
  );
}

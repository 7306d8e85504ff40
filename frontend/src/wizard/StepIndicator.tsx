import { Fragment } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../components/ui/cn";

const STEPS = ["wizard.stepServer", "wizard.stepCollection", "wizard.stepFolder", "wizard.stepReview"];

export function StepIndicator({ step }: { step: number }) {
  const { t } = useTranslation();
  return (
    <ol className="flex items-start" aria-label={t("wizard.steps")}>
      {STEPS.map((label, i) => {
        const n = i + 1;
        return (
          <Fragment key={label}>
            <li className="flex flex-col items-center gap-1" aria-current={n === step ? "step" : undefined}>
              <span
                className={cn(
                  "flex size-8 items-center justify-center rounded-full text-sm font-medium",
                  n === step && "bg-primary text-primary-foreground",
                  n < step && "bg-primary/20 text-primary",
                  n > step && "bg-muted text-muted-foreground",
                )}
              >
                {n}
              </span>
              <span className="text-xs text-muted-foreground">{t(label)}</span>
            </li>
            {n < STEPS.length && (
              <li
                aria-hidden
                className={cn("mt-[15px] h-0.5 flex-1", n < step ? "bg-primary" : "bg-control")}
              />
            )}
          </Fragment>
        );
      })}
    </ol>
  );
}

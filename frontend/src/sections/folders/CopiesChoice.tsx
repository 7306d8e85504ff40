import { useId } from "react";
import { RadioGroup, RadioGroupItem } from "../../components/ui/radio-group";

export interface CopiesOption<T extends string> {
  value: T;
  title: string;
  description: string;
}

/** What becomes of a folder's server copies: asked, never preset, so nothing is decided for the user. */
export function CopiesChoice<T extends string>({
  testId,
  label,
  value,
  onChange,
  options,
}: {
  testId: string;
  label: string;
  value: T | null;
  onChange(value: T): void;
  options: CopiesOption<T>[];
}) {
  const id = useId();
  return (
    <div data-testid={testId} className="flex flex-col gap-2 rounded-lg border border-border p-3">
      <span id={`${id}-label`} className="text-sm font-medium">
        {label}
      </span>
      <RadioGroup
        aria-labelledby={`${id}-label`}
        value={value ?? ""}
        onValueChange={(v) => {
          const picked = options.find((o) => o.value === v);
          if (picked) onChange(picked.value);
        }}
      >
        {options.map((o) => (
          <label
            key={o.value}
            htmlFor={`${id}-${o.value}`}
            className="flex cursor-pointer items-start gap-3 text-sm"
          >
            <RadioGroupItem id={`${id}-${o.value}`} value={o.value} className="mt-0.5" />
            <span className="flex flex-col">
              <span className="font-medium">{o.title}</span>
              <span className="text-xs text-muted-foreground">{o.description}</span>
            </span>
          </label>
        ))}
      </RadioGroup>
    </div>
  );
}

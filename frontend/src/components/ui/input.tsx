import { useId, type InputHTMLAttributes } from "react";
import { cn } from "./cn";

export function Input({ className, type = "text", ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return (
    <input
      type={type}
      className={cn(
        "h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-left text-sm shadow-xs",
        "placeholder:text-muted-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring/50",
        "disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}

/** A labelled text field: the label sits above the input. */
export function TextField({
  label,
  className,
  id,
  ...props
}: InputHTMLAttributes<HTMLInputElement> & { label: string }) {
  const generated = useId();
  const inputId = id ?? generated;
  return (
    <div className={cn("flex flex-col gap-2 text-left", className)}>
      <label htmlFor={inputId} className="text-sm font-medium">
        {label}
      </label>
      <Input id={inputId} {...props} />
    </div>
  );
}

/** A search box named by its placeholder, for lists that narrow as the user types. */
export function SearchInput({
  label,
  value,
  onSearch,
  className,
}: {
  label: string;
  value: string;
  onSearch(value: string): void;
  className?: string;
}) {
  return (
    <Input
      type="search"
      aria-label={label}
      placeholder={label}
      value={value}
      onChange={(e) => onSearch(e.target.value)}
      className={className}
    />
  );
}

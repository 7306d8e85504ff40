import { useId, type ReactNode } from "react";

/** A labelled box of ignore patterns, one a line. */
export function PatternsField({
  label,
  value,
  onChange,
  help,
  notes,
}: {
  label: string;
  value: string;
  onChange(text: string): void;
  help?: ReactNode;
  /** Said of single lines, below the box (a pattern that matches nothing). */
  notes?: ReactNode;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-2 text-left">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <textarea
        id={id}
        className="min-h-16 w-full rounded-md border border-input bg-transparent px-3 py-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
        placeholder={"*.draft.docx\narchive/\n**/tmp/"}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        aria-describedby={
          [help ? `${id}-help` : "", notes ? `${id}-notes` : ""].join(" ").trim() || undefined
        }
      />
      {notes && <div id={`${id}-notes`}>{notes}</div>}
      {help && (
        <span id={`${id}-help`} className="text-xs text-muted-foreground">
          {help}
        </span>
      )}
    </div>
  );
}

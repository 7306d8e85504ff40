import { cn } from "../../components/ui/cn";
import { avatarColors, avatarInitials } from "./collectionAvatar";

export function CollectionAvatar({ label, className }: { label: string; className?: string }) {
  const { background, color } = avatarColors(label);
  return (
    <span
      aria-hidden
      className={cn(
        "inline-flex size-8 shrink-0 items-center justify-center rounded-lg text-xs font-semibold select-none",
        className,
      )}
      style={{ background, color }}
    >
      {avatarInitials(label)}
    </span>
  );
}

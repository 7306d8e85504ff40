import { avatarColors, avatarInitials } from "./collectionAvatar";

/**
 * A decorative tile beside the collection's name (which is the text that matters), drawn as a
 * picture: its colours come from the label and need not meet text contrast.
 */
export function CollectionAvatar({ label, className }: { label: string; className?: string }) {
  const { background, color } = avatarColors(label);
  return (
    <svg
      aria-hidden
      width={32}
      height={32}
      viewBox="0 0 32 32"
      className={className ? `shrink-0 ${className}` : "shrink-0"}
      data-initials={avatarInitials(label)}
    >
      <rect width={32} height={32} rx={8} fill={background} />
      <text
        x={16}
        y={16}
        dominantBaseline="central"
        textAnchor="middle"
        fontSize={12}
        fontWeight={600}
        fill={color}
        className="select-none"
      >
        {avatarInitials(label)}
      </text>
    </svg>
  );
}

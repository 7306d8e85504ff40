import type { HTMLAttributes } from "react";
import { cn } from "./cn";

export function ErrorBanner({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      role="alert"
      className={cn(
        "rounded-md border border-destructive/20 bg-destructive/10 px-4 py-3 text-sm text-red-700 dark:text-red-300",
        className,
      )}
      {...props}
    />
  );
}

export function NoticeBanner({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      role="status"
      className={cn(
        "rounded-md border border-notice/20 bg-notice/10 px-4 py-3 text-sm text-notice-text",
        className,
      )}
      {...props}
    />
  );
}

/** Something that waits for the user's answer. */
export function WarningBanner({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      role="status"
      className={cn(
        "rounded-md border border-warning/40 bg-warning/10 px-4 py-3 text-sm text-foreground",
        className,
      )}
      {...props}
    />
  );
}

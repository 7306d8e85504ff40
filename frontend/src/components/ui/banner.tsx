import type { HTMLAttributes } from "react";
import { cn } from "./cn";

type BannerProps = HTMLAttributes<HTMLDivElement>;

/** A banner of one tone; `role` tells assistive technology how urgent it is. */
function toned(role: "alert" | "status", tone: string) {
  return function Banner({ className, ...props }: BannerProps) {
    return (
      <div role={role} className={cn("rounded-md border px-4 py-3 text-sm", tone, className)} {...props} />
    );
  };
}

export const ErrorBanner = toned(
  "alert",
  "border-destructive/20 bg-destructive/10 text-red-700 dark:text-red-300",
);

export const NoticeBanner = toned("status", "border-notice/20 bg-notice/10 text-notice-text");

/** Something that waits for the user's answer. */
export const WarningBanner = toned("status", "border-warning/40 bg-warning/10 text-foreground");

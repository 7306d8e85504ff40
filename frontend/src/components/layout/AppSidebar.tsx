import { FolderSync, History, ScrollText, Settings, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { SectionId } from "../../sections/types";
import { cn } from "../ui/cn";
import { useAppStore } from "../../store/appStore";

const items: Array<{ id: SectionId; labelKey: string; icon: LucideIcon }> = [
  { id: "folders", labelKey: "nav.folders", icon: FolderSync },
  { id: "settings", labelKey: "nav.settings", icon: Settings },
  { id: "last-synced", labelKey: "nav.lastSynced", icon: History },
  { id: "logs", labelKey: "nav.logs", icon: ScrollText },
];

export function AppSidebar({
  open,
  activeSection,
  onSelect,
}: {
  open: boolean;
  activeSection: SectionId;
  onSelect(id: SectionId): void;
}) {
  const { t } = useTranslation();
  const problemCount = useAppStore((s) => s.problems.length);
  const asked = useAppStore((s) => s.heldDeletes.some((h) => !h.kept));
  return (
    <aside
      inert={!open}
      data-state={open ? "open" : "closed"}
      className={cn(
        "fixed top-14 bottom-0 left-0 z-30 w-[220px] border-r border-border-light bg-surface-primary p-2",
        "transition-transform duration-200 ease-in-out",
        open ? "translate-x-0" : "-translate-x-full",
      )}
    >
      <nav className="flex flex-col gap-1">
        {items.map(({ id, labelKey, icon: Icon }) => {
          const active = id === activeSection;
          return (
            <button
              key={id}
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => onSelect(id)}
              className={cn(
                "flex min-h-9 items-center gap-3 rounded-lg px-3 py-2 text-left text-sm outline-none transition-colors",
                "focus-visible:ring-2 focus-visible:ring-ring",
                active
                  ? "bg-surface-tertiary font-medium text-text-primary"
                  : "text-text-secondary hover:bg-surface-hover",
              )}
            >
              <Icon className="size-4 shrink-0" aria-hidden />
              <span className="min-w-0 flex-1 truncate whitespace-nowrap">{t(labelKey)}</span>
              {id === "folders" && problemCount > 0 && (
                <span
                  data-testid="nav-problems"
                  className="rounded-full bg-red-600 px-1.5 text-xs font-medium text-white dark:bg-destructive"
                >
                  <span className="sr-only">{t("problems.title", { count: problemCount })}</span>
                  <span aria-hidden>{problemCount}</span>
                </span>
              )}
              {id === "folders" && asked && (
                <span
                  data-testid="nav-held"
                  className="rounded-full bg-warning px-1.5 text-xs font-medium text-background"
                  title={t("held.navBadge")}
                >
                  <span className="sr-only">{t("held.navBadge")}</span>
                  <span aria-hidden>!</span>
                </span>
              )}
            </button>
          );
        })}
      </nav>
    </aside>
  );
}

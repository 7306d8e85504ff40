import { useCallback, useState, type ReactNode } from "react";
import { AppHeader } from "./AppHeader";
import { AppSidebar } from "./AppSidebar";
import { RunBar, Toast } from "./RunStatus";
import type { SectionId } from "../../sections/types";
import { matchesQuery, useMediaQueryChange } from "../../hooks/useMediaQuery";
import { cn } from "../ui/cn";

const WIDE_QUERY = "(min-width: 768px)";

export function AppLayout({
  activeSection,
  onSectionChange,
  children,
}: {
  activeSection: SectionId;
  onSectionChange(id: SectionId): void;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(() => matchesQuery(WIDE_QUERY));
  const [wide, setWide] = useState(() => matchesQuery(WIDE_QUERY));
  const onWidthChange = useCallback((matches: boolean) => {
    setWide(matches);
    setOpen(matches);
  }, []);
  useMediaQueryChange(WIDE_QUERY, onWidthChange);

  const select = (id: SectionId) => {
    onSectionChange(id);
    if (!matchesQuery(WIDE_QUERY)) setOpen(false);
  };

  return (
    <div className="min-h-screen bg-background text-foreground">
      <AppHeader sidebarOpen={open} onToggleSidebar={() => setOpen((o) => !o)} />
      <RunBar />
      <AppSidebar open={open} activeSection={activeSection} onSelect={select} />
      {open && !wide && (
        <div
          data-testid="sidebar-overlay"
          aria-hidden
          className="fixed inset-x-0 top-14 bottom-0 z-20 bg-black/50"
          onClick={() => setOpen(false)}
        />
      )}
      <main
        className={cn(
          "min-h-screen p-6 pt-[calc(56px+24px)] transition-[margin] duration-200 ease-in-out",
          open && wide ? "ml-[220px]" : "ml-0",
        )}
      >
        {children}
      </main>
      <Toast />
    </div>
  );
}

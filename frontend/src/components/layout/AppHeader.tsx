import { FolderSync, Globe, Monitor, Moon, PanelLeft, PanelLeftClose, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../ui/dropdown-menu";
import { useTheme } from "../../theme/themeContext";
import { cn } from "../ui/cn";
import { Badge } from "../ui/badge";
import { useAppStore } from "../../store/appStore";
import { RunSummary } from "./RunStatus";

export function AppHeader({
  sidebarOpen,
  onToggleSidebar,
}: {
  sidebarOpen: boolean;
  onToggleSidebar(): void;
}) {
  const { t, i18n } = useTranslation();
  const { theme, setTheme } = useTheme();
  const paused = useAppStore((s) => s.paused);
  const ThemeIcon = theme === "dark" ? Moon : theme === "light" ? Sun : Monitor;
  const languages = [
    { code: "en", label: t("header.english") },
    { code: "de", label: t("header.german") },
  ];

  return (
    <header className="fixed inset-x-0 top-0 z-40 flex h-14 items-center justify-between border-b border-border-light bg-surface-primary px-3 text-text-primary">
      <div className="flex items-center gap-3">
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={t("header.toggleSidebar")}
          aria-expanded={sidebarOpen}
          onClick={onToggleSidebar}
        >
          {sidebarOpen ? <PanelLeftClose aria-hidden /> : <PanelLeft aria-hidden />}
        </Button>
        <div className="flex size-7 items-center justify-center rounded-md bg-brand text-white" aria-hidden>
          <FolderSync className="size-4" />
        </div>
        <span className="text-base font-semibold">{t("header.appTitle")}</span>
        {paused ? (
          <Badge data-testid="paused-badge" variant="secondary" role="status">
            {t("header.paused")}
          </Badge>
        ) : (
          <RunSummary />
        )}
      </div>
      <div className="flex items-center gap-1">
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon-sm" aria-label={t("header.language")}>
              <Globe aria-hidden />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            {languages.map((l) => (
              <DropdownMenuItem
                key={l.code}
                lang={l.code}
                className={cn(i18n.language === l.code && "font-bold")}
                onSelect={() => void i18n.changeLanguage(l.code)}
              >
                {l.label}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon-sm" aria-label={t("header.toggleTheme")}>
              <ThemeIcon aria-hidden />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem onSelect={() => setTheme("light")}>
              <Sun aria-hidden />
              {t("header.light")}
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={() => setTheme("dark")}>
              <Moon aria-hidden />
              {t("header.dark")}
            </DropdownMenuItem>
            <DropdownMenuItem onSelect={() => setTheme("system")}>
              <Monitor aria-hidden />
              {t("header.system")}
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </header>
  );
}

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { ThemeContext, type ThemeChoice } from "./themeContext";

export const THEME_KEY = "kivrel-theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

function readStoredTheme(): ThemeChoice {
  try {
    return window.localStorage.getItem(THEME_KEY) || "system";
  } catch {
    return "system";
  }
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeChoice>(readStoredTheme);
  const [systemDark, setSystemDark] = useState(systemPrefersDark);

  useEffect(() => {
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(DARK_QUERY);
    const onChange = () => setSystemDark(mq.matches);
    onChange();
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [theme]);

  // A stored value other than the three choices is applied as a class of its own name.
  const resolved = theme === "system" ? (systemDark ? "dark" : "light") : theme;

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    // A stored value that is no valid class name (white space, empty) is left off rather than crash the page.
    if (!/^\S+$/.test(resolved)) return;
    root.classList.add(resolved);
    return () => root.classList.remove(resolved);
  }, [resolved]);

  const value = useMemo(
    () => ({
      theme,
      resolved,
      setTheme: (choice: ThemeChoice) => {
        setThemeState(choice);
        try {
          window.localStorage.setItem(THEME_KEY, choice);
        } catch {
          // The choice stays in force for the running page.
        }
      },
    }),
    [theme, resolved],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

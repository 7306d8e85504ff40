import { createContext, useContext } from "react";

export type ThemeChoice = "light" | "dark" | "system" | (string & {});
export type ResolvedTheme = "light" | "dark" | (string & {});

export interface ThemeState {
  theme: ThemeChoice;
  resolved: ResolvedTheme;
  setTheme(choice: ThemeChoice): void;
}

export const ThemeContext = createContext<ThemeState | null>(null);

export function useTheme(): ThemeState {
  const ctx = useContext(ThemeContext);
  if (!ctx) throw new Error("useTheme must be used within ThemeProvider");
  return ctx;
}

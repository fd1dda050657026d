import { useEffect, useState } from "react";
import { readTheme, writeTheme } from "../lib/storage";
import { effectiveTheme } from "./rules";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

// The stored preference, the desktop's dark setting, and the theme both give: applied to the
// document at once and kept in storage.
export function useTheme() {
  const [themePreference, setThemePreference] = useState(readTheme);
  const [systemDark, setSystemDark] = useState(systemPrefersDark);
  const theme = effectiveTheme(themePreference, systemDark);

  useEffect(() => {
    document.documentElement.dataset.theme = theme;
    writeTheme(themePreference);
  }, [theme, themePreference]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => setSystemDark(query.matches);
    follow();
    query.addEventListener?.("change", follow);
    return () => query.removeEventListener?.("change", follow);
  }, []);

  return { theme, themePreference, setThemePreference };
}

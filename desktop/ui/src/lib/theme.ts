import type { Theme } from "../commands/records";

const darkQuery = "(prefers-color-scheme: dark)";

// One class on the root element switches every colour token.
export function applyTheme(theme: Theme | string): void {
  const dark = theme === "dark" || (theme !== "light" && window.matchMedia(darkQuery).matches);
  document.documentElement.classList.toggle("dark", dark);
}

// Calls `onChange` whenever the system's appearance changes; returns the
// function that ends the subscription.
export function onSystemThemeChange(onChange: () => void): () => void {
  const query = window.matchMedia(darkQuery);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

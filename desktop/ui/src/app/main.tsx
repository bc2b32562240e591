// The start sequence's import stays first: its calls go out before React's
// modules run (imports are evaluated in the order written).
import { start } from "./start";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles.css";
import { App } from "./App";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App start={start} />
  </StrictMode>,
);

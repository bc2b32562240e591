import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../styles.css";
import { App } from "./App";
import { beginStartSequence } from "./startSequence";

// The native calls go out first; React's first render overlaps their answers.
const start = beginStartSequence();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App start={start} />
  </StrictMode>,
);

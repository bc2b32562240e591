import { useEffect } from "react";
import { logFailure } from "./log";

// Sends a loaded command's failure that the screen does not show to the log.
export function useLoggedFailure(what: string, error: string): void {
  useEffect(() => {
    if (error) logFailure(what, error);
  }, [what, error]);
}

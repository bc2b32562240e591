import { useCommand } from "../commands";
import { useLoggedFailure } from "./useLoggedFailure";

// The signed-in user; a failure to read it is logged, the screen going on without.
export function useCurrentUser() {
  const user = useCommand("get_current_user", {});
  useLoggedFailure("Reading the signed-in user", user.error);
  return user;
}

// What the page asks the native side before it can show a screen: the theme
// (dark when the settings cannot be read) and whether a session exists, or
// can be restored, and must change its password first. Begun before React
// mounts, so the answers travel while the first render runs.
import { call } from "../commands";
import { applyTheme } from "../lib/theme";

export interface StartState {
  signedIn: boolean;
  // The user who must set a new password before anything else, if any.
  mustChange: string | null;
}

async function signedInAtStart(): Promise<StartState> {
  let signedIn = await call("check_auth");
  if (!signedIn) signedIn = (await call("try_restore_auth")) !== null;
  if (!signedIn) return { signedIn, mustChange: null };
  const user = await call("get_current_user");
  return { signedIn, mustChange: user?.must_change_password ? user.username : null };
}

// Never rejects: a start that fails shows the sign-in screen.
export function beginStartSequence(): Promise<StartState> {
  call("get_settings")
    .then((s) => applyTheme(s.theme))
    .catch(() => applyTheme("dark"));
  return signedInAtStart().catch(() => ({ signedIn: false, mustChange: null }));
}

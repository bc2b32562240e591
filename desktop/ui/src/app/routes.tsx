// Where each role may go. Screens that come later show empty content.
import { Navigate, Route, Routes } from "react-router";
import { AdminPanel } from "../features/admin/AdminPanel";
import { GamesScreen } from "../features/games/GamesScreen";
import { ProductionScreen } from "../features/production/ProductionScreen";
import { SettingsScreen } from "../features/settings/SettingsScreen";
import { WorkspaceScreen } from "../features/workspace/WorkspaceScreen";

export const homeFor = (role: string): string => (role === "playtester" ? "/games" : "/workspace");

function Empty() {
  return null;
}

// A screen a playtester may not see sends them to the games.
function NotForPlaytesters({ role, children }: { role: string; children: React.ReactNode }) {
  return role === "playtester" ? <Navigate to="/games" replace /> : children;
}

export function AppRoutes({ role }: { role: string }) {
  return (
    <Routes>
      <Route path="/" element={<Navigate to={homeFor(role)} replace />} />
      <Route
        path="/workspace"
        element={
          <NotForPlaytesters role={role}>
            <WorkspaceScreen />
          </NotForPlaytesters>
        }
      />
      <Route
        path="/production"
        element={
          <NotForPlaytesters role={role}>
            <ProductionScreen />
          </NotForPlaytesters>
        }
      />
      <Route path="/admin/*" element={<AdminPanel />} />
      <Route path="/games" element={<GamesScreen />} />
      <Route path="/settings" element={<SettingsScreen />} />
      <Route path="*" element={<Empty />} />
    </Routes>
  );
}

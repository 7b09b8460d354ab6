import { Outlet } from "react-router-dom";
import { LanguageButton } from "./LanguageButton";

// The frame every screen but sign-in and registration is drawn in. The session watch, the route
// guard, the sidebar and the full header join it with the layout module; the content area is
// already where every routed screen appears.
export function AppLayout() {
  return (
    <div className="app-layout">
      <header className="app-header">
        <div className="app-header-actions">
          <LanguageButton />
        </div>
      </header>
      <main className="app-content">
        <Outlet />
      </main>
    </div>
  );
}

import { useEffect, useState } from "react";
import { appStore, useAppStore } from "./store/appStore";
import { LoadingScreen } from "./components/LoadingScreen";
import { AppLayout } from "./components/layout/AppLayout";
import { Section } from "./sections";
import type { SectionId } from "./sections/types";
import { getAppService } from "./services/appService";
import { restoreFocus } from "./lib/focusReturn";
import { tryLeave } from "./lib/leaveGuard";
import { fetchedOnUse } from "./lib/fetchedOnUse";

// Only a first start or a new setup shows the wizard, so it is fetched when needed.
const SetupWizard = fetchedOnUse(
  () => import("./wizard/SetupWizard").then((m) => m.SetupWizard),
  <LoadingScreen />,
);

/**
 * Chooses the loading screen, the setup wizard or the main layout. While a save runs the current
 * screen stays mounted under the loading screen, so a failed save returns to it with the user's
 * entries; a completed load rebuilds it afresh.
 */
export function App() {
  const loading = useAppStore((s) => s.loading);
  const page = useAppStore((s) => s.page);
  const isConfigured = useAppStore((s) => s.isConfigured);
  const configVersion = useAppStore((s) => s.configVersion);
  const setPage = useAppStore((s) => s.setPage);
  const [activeSection, setActiveSection] = useState<SectionId>("folders");

  useEffect(() => {
    const { fetchConfig, fetchDesktop, initializeListeners } = appStore.getState();
    void fetchConfig();
    void fetchDesktop();
    return initializeListeners();
  }, []);

  // After a save the screen is new: the control that opened the save's dialog takes the focus again.
  useEffect(() => {
    if (!loading) restoreFocus();
  }, [loading, configVersion]);

  // The desktop shell shows the window on a section, e.g. for a clicked notification.
  useEffect(() => getAppService().onNavigate((id) => tryLeave(() => setActiveSection(id))), []);

  let screen = null;
  if (page === "setup") {
    screen = <SetupWizard onComplete={() => setPage("sync")} />;
  } else if (page === "sync" && isConfigured) {
    screen = (
      <AppLayout
        activeSection={activeSection}
        onSectionChange={(id) => id !== activeSection && tryLeave(() => setActiveSection(id))}
      >
        <Section id={activeSection} />
      </AppLayout>
    );
  }

  return (
    <>
      {loading && <LoadingScreen />}
      {configVersion > 0 && (
        <div key={configVersion} hidden={loading} inert={loading}>
          {screen}
        </div>
      )}
    </>
  );
}

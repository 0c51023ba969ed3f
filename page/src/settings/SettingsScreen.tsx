import { checkDisabled, connectedTo } from "../settingsView";
import { Header } from "../shared/Header";
import { PanelScroll } from "../shared/PanelScroll";
import { UpdateBanner } from "../shared/UpdateBanner";
import { usePage, usePageState } from "../usePage";

export function SettingsScreen() {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  return (
    <>
      <Header>
        <button type="button" className="logout" onClick={() => page.navigation.backToMain()}>
          {t("common.back")}
        </button>
      </Header>
      <PanelScroll>
        <div className="body">
          <button type="button" className="btn-primary" onClick={() => void page.settings.openInWebApp()}>
            {t("settings.openInVark")}
          </button>
          <label className="checkbox">
            <input
              type="checkbox"
              checked={state.autostartEnabled}
              onChange={(e) => void page.settings.setAutostart(e.target.checked)}
            />
            <span>{t("settings.autostart")}</span>
          </label>
          <button
            type="button"
            className="btn-neutral"
            disabled={checkDisabled(state)}
            onClick={() => void page.settings.checkForUpdates()}
          >
            {t("settings.checkUpdates")}
          </button>
          {state.updateCheckText !== null && <p className="hint">{state.updateCheckText}</p>}
          <UpdateBanner />
          <div className="settings-info">
            <div className="settings-row">
              <span>{t("settings.connectedTo")}</span>
              <span>{connectedTo(state.baseUrl)}</span>
            </div>
            {state.appVersion !== "" && (
              <div className="settings-row">
                <span>{t("settings.version")}</span>
                <span>{state.appVersion}</span>
              </div>
            )}
          </div>
          <button type="button" className="link" onClick={() => void page.model.logout()}>
            {t("settings.logout")}
          </button>
        </div>
      </PanelScroll>
    </>
  );
}

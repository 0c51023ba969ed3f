import { Header } from "../shared/Header";
import { PanelScroll } from "../shared/PanelScroll";
import { usePage } from "../usePage";

export function LoadingScreen() {
  const t = usePage().model.translator();
  return (
    <>
      <Header />
      <PanelScroll>
        <div className="body">
          <p className="hint">{t("common.loading")}</p>
        </div>
      </PanelScroll>
    </>
  );
}

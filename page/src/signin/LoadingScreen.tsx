import { Header } from "../shared/Header";
import { usePage } from "../usePage";

export function LoadingScreen() {
  const t = usePage().model.translator();
  return (
    <>
      <Header />
      <div className="body">
        <p className="hint">{t("common.loading")}</p>
      </div>
    </>
  );
}

import { updateBanner } from "../settingsView";
import { usePage, usePageState } from "../usePage";

/** The held update, on the main and the settings screen alike. */
export function UpdateBanner() {
  const page = usePage();
  const state = usePageState();
  const line = updateBanner(state, page.model.translator());
  if (!line) return null;
  return (
    <>
      <p className="hint">
        {line.text}
        {line.installLink !== null && (
          <>
            {" "}
            <button type="button" className="link" onClick={() => void page.settings.installUpdate()}>
              {line.installLink}
            </button>
          </>
        )}
      </p>
      {state.installErrorText !== null && <p className="error">{state.installErrorText}</p>}
    </>
  );
}

import { useEffect, useMemo, useRef } from "react";
import { colourMap, colourOf, companyGroups, pickerDisabled, pickerText } from "../mainView";
import { usePage, usePageState } from "../usePage";

export function ProjectPicker() {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  const wrap = useRef<HTMLDivElement>(null);
  const colours = useMemo(() => colourMap(state.projectList), [state.projectList]);
  const groups = companyGroups(state.projectList, t);
  const { menuOpen } = state;

  // A press anywhere outside the button and the menu closes the menu.
  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: MouseEvent) => {
      if (event.target instanceof Node && wrap.current?.contains(event.target)) return;
      page.navigation.closeMenu();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuOpen, page]);

  return (
    <div className="popbtn-wrap" ref={wrap}>
      <button
        type="button"
        className={menuOpen ? "popbtn open" : "popbtn"}
        aria-haspopup="listbox"
        aria-expanded={menuOpen}
        disabled={pickerDisabled(state)}
        onClick={() => page.navigation.toggleMenu()}
      >
        <span className="dot" style={{ background: colourOf(colours, state.selectedProjectId) }} />
        <span className="popbtn-name">{pickerText(state, t)}</span>
        <span className="popbtn-ind" aria-hidden="true">
          <span>▲</span>
          <span>▼</span>
        </span>
      </button>
      {menuOpen && (
        <div className="menu" role="listbox" aria-label={t("project.label")}>
          {groups.map((group) => (
            <div key={group.companyId} role="group" aria-label={group.name}>
              {groups.length > 1 && <div className="menu-group">{group.name}</div>}
              {group.projects.map((project) => {
                const selected = project.id === state.selectedProjectId;
                return (
                  <button
                    type="button"
                    key={project.id}
                    className={selected ? "menu-item selected" : "menu-item"}
                    role="option"
                    aria-selected={selected}
                    onClick={() => page.navigation.chooseProject(project.id)}
                  >
                    <span className="menu-check">{selected ? "✓" : ""}</span>
                    <span className="dot" style={{ background: colourOf(colours, project.id) }} />
                    <span className="menu-name">{project.name}</span>
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

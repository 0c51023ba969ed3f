import { type KeyboardEvent, useEffect, useMemo, useRef } from "react";
import { flushSync } from "react-dom";
import { colourMap, colourOf, companyGroups, pickerDisabled, pickerText } from "../mainView";
import { useFocusOnShow } from "../shared/useFocusOnShow";
import { usePage, usePageState } from "../usePage";

const STEPS: Readonly<Record<string, (at: number, last: number) => number>> = {
  ArrowDown: (at, last) => Math.min(at + 1, last),
  ArrowUp: (at) => Math.max(at - 1, 0),
  Home: () => 0,
  End: (_at, last) => last,
};

export function ProjectPicker({ focusOnShow = false }: { focusOnShow?: boolean }) {
  const page = usePage();
  const state = usePageState();
  const t = page.model.translator();
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const colours = useMemo(() => colourMap(state.projectList), [state.projectList]);
  const groups = companyGroups(state.projectList, t);
  // An empty list has nothing to show: no empty strip under the button.
  const open = state.menuOpen && state.projectList.length > 0;
  const disabled = pickerDisabled(state);
  useFocusOnShow(button, focusOnShow && !disabled);

  // A press anywhere outside the button and the menu closes the menu.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (event.target instanceof Node && wrap.current?.contains(event.target)) return;
      page.navigation.closeMenu();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open, page]);

  // The open list takes the keyboard, on the chosen project.
  useEffect(() => {
    if (!open) return;
    const current = menu.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    (current ?? menu.current?.querySelector<HTMLElement>('[role="option"]'))?.focus();
  }, [open]);

  // The keyboard goes back to the button before the list goes away, so the
  // next Tab carries on from the picker rather than from the top.
  const choose = (id: string) => {
    button.current?.focus();
    page.navigation.chooseProject(id);
  };
  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const options = [...(menu.current?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])];
    const at = options.indexOf(document.activeElement as HTMLElement);
    const step = STEPS[event.key];
    if (step) {
      event.preventDefault();
      options[step(at < 0 ? 0 : at, options.length - 1)]?.focus();
    } else if (event.key === "Enter" && at >= 0) {
      event.preventDefault();
      const id = options[at]?.dataset.projectId;
      if (id !== undefined) choose(id);
    } else if (event.key === "Escape") {
      // The page's Escape closes the list; this only keeps the focus.
      button.current?.focus();
    } else if (event.key === "Tab") {
      // Tab leaves the list, which closes: Shift+Tab stops on the picker,
      // Tab goes on to what follows it. The list is gone before the key's
      // own move, so that move starts from the picker.
      if (event.shiftKey) event.preventDefault();
      button.current?.focus();
      flushSync(() => page.navigation.closeMenu());
    }
  };

  return (
    <div className="popbtn-wrap" ref={wrap}>
      <button
        ref={button}
        type="button"
        className={open ? "popbtn open" : "popbtn"}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => {
          button.current?.focus();
          page.navigation.toggleMenu();
        }}
      >
        <span className="dot" style={{ background: colourOf(colours, state.selectedProjectId) }} />
        <span className="popbtn-name">{pickerText(state, t)}</span>
        <span className="popbtn-ind" aria-hidden="true">
          <span>▲</span>
          <span>▼</span>
        </span>
      </button>
      {open && (
        <div className="menu" role="listbox" aria-label={t("project.label")} ref={menu} onKeyDown={onMenuKey}>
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
                    tabIndex={selected ? 0 : -1}
                    data-project-id={project.id}
                    onClick={() => choose(project.id)}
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

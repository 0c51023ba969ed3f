// The body of an async function run in the built page, after the constants
// dark and windows that name the variant. Answers { failed: [texts], checked: n }.
//
// Each token is compared by its computed effect: one probe element takes the
// token through var(), another the expected text, and the engine resolves
// both, so "rgba(0, 0, 0, .85)" and a minified "#000000d9" count as the same.

const SANS = '-apple-system, BlinkMacSystemFont, "SF Pro Text", system-ui, "Segoe UI", Roboto, sans-serif';
const WIN_SANS = '"Segoe UI Variable Text", "Segoe UI Variable", "Segoe UI", system-ui, sans-serif';
const MONO = 'ui-monospace, "SF Mono", Menlo, monospace';
const WIN_MONO = '"Cascadia Mono", "Cascadia Code", Consolas, ui-monospace, monospace';

// token: [property that shows it, default light, default dark, Windows light, Windows dark]; null: not set.
const TOKENS = {
  "--accent": ["color", "#0a84ff", "#0a84ff", "#0078d4", "#4cc2ff"],
  "--accent-shadow": ["box-shadow", "0 1px 2px rgba(10, 132, 255, .4)", "0 1px 2px rgba(10, 132, 255, .4)", "0 1px 2px rgba(0, 120, 212, .25)", "none"],
  "--rec": ["color", "#ff3b30", "#ff453a", "#c42b1c", "#ff99a4"],
  "--text-1": ["color", "rgba(0, 0, 0, .85)", "rgba(255, 255, 255, .92)", "rgba(0, 0, 0, .85)", "rgba(255, 255, 255, .92)"],
  "--text-2": ["color", "rgba(0, 0, 0, .55)", "rgba(255, 255, 255, .6)", "rgba(0, 0, 0, .55)", "rgba(255, 255, 255, .6)"],
  "--text-3": ["color", "rgba(0, 0, 0, .45)", "rgba(255, 255, 255, .45)", "rgba(0, 0, 0, .45)", "rgba(255, 255, 255, .45)"],
  "--text-4": ["color", "rgba(0, 0, 0, .38)", "rgba(255, 255, 255, .4)", "rgba(0, 0, 0, .38)", "rgba(255, 255, 255, .4)"],
  "--pop-bg": ["color", "rgba(250, 250, 252, .8)", "rgba(40, 40, 44, .72)", "rgba(243, 243, 243, .85)", "rgba(32, 32, 32, .82)"],
  "--pop-border": ["color", "rgba(0, 0, 0, .1)", "rgba(255, 255, 255, .12)", "rgba(0, 0, 0, .08)", "rgba(255, 255, 255, .09)"],
  "--pop-highlight": ["box-shadow", "inset 0 .5px 0 rgba(255, 255, 255, .7)", "inset 0 .5px 0 rgba(255, 255, 255, .14)", "inset 0 1px 0 rgba(255, 255, 255, .5)", "inset 0 1px 0 rgba(255, 255, 255, .06)"],
  "--hairline": ["color", "rgba(0, 0, 0, .08)", "rgba(255, 255, 255, .1)", "rgba(0, 0, 0, .0785)", "rgba(255, 255, 255, .093)"],
  "--fill": ["color", "rgba(118, 118, 128, .08)", "rgba(255, 255, 255, .06)", "rgba(0, 0, 0, .04)", "rgba(255, 255, 255, .05)"],
  "--fill-strong": ["color", "rgba(118, 118, 128, .18)", "rgba(118, 118, 128, .28)", "rgba(0, 0, 0, .09)", "rgba(255, 255, 255, .09)"],
  "--field-bg": ["color", "#ffffff", "rgba(118, 118, 128, .22)", "rgba(255, 255, 255, .7)", "rgba(255, 255, 255, .06)"],
  "--field-border": ["color", "rgba(0, 0, 0, .1)", "rgba(255, 255, 255, .08)", "rgba(0, 0, 0, .12)", "rgba(255, 255, 255, .1)"],
  "--field-shadow": ["box-shadow", "0 .5px 1px rgba(0, 0, 0, .04)", "none", "none", "none"],
  "--timer-bg": ["color", "rgba(118, 118, 128, .08)", "rgba(255, 255, 255, .06)", "rgba(0, 0, 0, .035)", "rgba(255, 255, 255, .05)"],
  "--timer-run-bg": ["color", "rgba(10, 132, 255, .1)", "rgba(10, 132, 255, .14)", "rgba(0, 120, 212, .1)", "rgba(76, 194, 255, .13)"],
  "--timer-run-border": ["color", "rgba(10, 132, 255, .28)", "rgba(10, 132, 255, .3)", "rgba(0, 120, 212, .35)", "rgba(76, 194, 255, .3)"],
  "--timer-run-text": ["color", "#0a66d6", "#ffffff", "#005a9e", "#4cc2ff"],
  "--seg-track": ["color", "rgba(118, 118, 128, .12)", "rgba(118, 118, 128, .24)", "rgba(118, 118, 128, .12)", "rgba(118, 118, 128, .24)"],
  "--seg-thumb": ["color", "#ffffff", "rgba(120, 120, 128, .55)", "#ffffff", "rgba(120, 120, 128, .55)"],
  "--seg-thumb-shadow": ["box-shadow", "0 1px 3px rgba(0, 0, 0, .12), 0 0 0 .5px rgba(0, 0, 0, .04)", "inset 0 .5px 0 rgba(255, 255, 255, .18)", "0 1px 3px rgba(0, 0, 0, .12), 0 0 0 .5px rgba(0, 0, 0, .04)", "inset 0 .5px 0 rgba(255, 255, 255, .18)"],
  "--today-bg": ["color", "rgba(118, 118, 128, .08)", "rgba(118, 118, 128, .16)", "rgba(0, 0, 0, .035)", "rgba(255, 255, 255, .05)"],
  "--menu-bg": ["color", "rgba(250, 250, 252, .97)", "rgba(50, 50, 54, .97)", "rgba(249, 249, 249, .96)", "rgba(44, 44, 44, .97)"],
  "--menu-border": ["color", "rgba(0, 0, 0, .12)", "rgba(255, 255, 255, .14)", "rgba(0, 0, 0, .1)", "rgba(255, 255, 255, .09)"],
  "--menu-shadow": ["box-shadow", "0 16px 40px rgba(0, 0, 0, .26)", "0 18px 44px rgba(0, 0, 0, .55)", "0 8px 24px rgba(0, 0, 0, .22)", "0 8px 24px rgba(0, 0, 0, .5)"],
  "--btn-neutral-bg": ["color", "rgba(118, 118, 128, .18)", "rgba(118, 118, 128, .28)", "rgba(0, 0, 0, .055)", "rgba(255, 255, 255, .09)"],
  "--btn-neutral-text": ["color", "rgba(0, 0, 0, .7)", "rgba(255, 255, 255, .85)", "rgba(0, 0, 0, .85)", "rgba(255, 255, 255, .9)"],
  "--dot-1": ["color", "#0a84ff", "#0a84ff", "#0a84ff", "#0a84ff"],
  "--dot-2": ["color", "#bf5af2", "#bf5af2", "#bf5af2", "#bf5af2"],
  "--dot-3": ["color", "#30b0c7", "#30b0c7", "#30b0c7", "#30b0c7"],
  "--dot-4": ["color", "#ff9f0a", "#ff9f0a", "#ff9f0a", "#ff9f0a"],
  "--dot-5": ["color", "#34c759", "#34c759", "#34c759", "#34c759"],
  "--font-sans": ["font-family", SANS, SANS, WIN_SANS, WIN_SANS],
  "--font-brand": ["font-family", `Switzer, ${SANS}`, `Switzer, ${SANS}`, `Switzer, "Segoe UI Variable Display", ${WIN_SANS}`, `Switzer, "Segoe UI Variable Display", ${WIN_SANS}`],
  "--font-mono": ["font-family", MONO, MONO, WIN_MONO, WIN_MONO],
  "--on-accent": ["color", null, null, "#ffffff", "#00243a"],
  "--radius-control": ["width", null, null, "4px", "4px"],
  "--radius-surface": ["width", null, null, "8px", "8px"],
};

const failed = [];
let checked = 0;
const check = (ok, text) => {
  checked += 1;
  if (!ok) failed.push(text);
};

// The page must have drawn its panel (the loading screen, without a shell).
for (let i = 0; i < 200 && !document.querySelector("main.popover"); i += 1) {
  await new Promise((resolve) => setTimeout(resolve, 25));
}
check(document.querySelector("main.popover") !== null, "the page drew no panel");
check(document.documentElement.dataset.platform === (windows ? "windows" : "other"),
  `data-platform is ${document.documentElement.dataset.platform}`);
check(matchMedia("(prefers-color-scheme: dark)").matches === dark, "the engine's colour scheme is not the one asked for");

const column = (windows ? 3 : 1) + (dark ? 1 : 0);
const root = getComputedStyle(document.documentElement);
const probe = (property, value) => {
  const el = document.createElement("div");
  el.style.setProperty(property, value);
  document.body.appendChild(el);
  const result = getComputedStyle(el).getPropertyValue(property);
  el.remove();
  return result;
};
for (const [token, row] of Object.entries(TOKENS)) {
  const [property] = row;
  const expected = row[column];
  const raw = root.getPropertyValue(token).trim();
  if (expected === null) {
    check(raw === "", `${token} is set (${raw}) where it must not be`);
    continue;
  }
  const got = probe(property, `var(${token})`);
  const want = probe(property, expected);
  check(raw !== "" && got === want, `${token}: ${got || "(unset)"} (declared ${raw}), expected ${want} from ${expected}`);
}

// Layout that decides the window's height: a long project list stops at 260
// and scrolls; today's list has no limit, so the page grows with it. The
// window is held to the work area (here: this window, 480 high), and a page
// taller than that scrolls below its header.
const longName = "A project whose name is far too long to fit the popover's width at all";
const fixture = document.createElement("main");
fixture.className = "popover";
fixture.dataset.held = "";
fixture.innerHTML = `
  <header class="header"><div class="brand">vark</div></header>
  <div class="panel-scroll"><div class="panel-content">
  <div class="body">
    <div class="popbtn-wrap">
      <button class="popbtn open"><span class="dot"></span><span class="popbtn-name">${longName}</span>
        <span class="popbtn-ind"><span>▲</span><span>▼</span></span></button>
      <div class="menu" role="listbox">
        ${Array.from({ length: 40 }, (_, i) => `<button class="menu-item"><span class="menu-check"></span><span class="dot"></span><span class="menu-name">Project ${i}</span></button>`).join("")}
      </div>
    </div>
  </div>
  <section class="today"><ul class="today-list">
    ${Array.from({ length: 30 }, (_, i) => `<li class="today-row"><span class="today-dot"></span><div class="today-main"><div class="today-title">${i === 0 ? longName : `Entry ${i}`}</div><div class="today-sub">09:00–10:00 · ${longName}</div></div><span class="today-dur">1:00</span></li>`).join("")}
  </ul></section>
  </div></div>`;
document.body.appendChild(fixture);
const menu = fixture.querySelector(".menu");
const list = fixture.querySelector(".today-list");
const rows = [...fixture.querySelectorAll(".today-row")];
// A project coloured like the accent keeps a visible dot on the selected row.
const chosen = menu.querySelector(".menu-item");
chosen.classList.add("selected");
chosen.querySelector(".dot").style.background = "var(--accent)";
const ring = getComputedStyle(chosen.querySelector(".dot")).boxShadow;
check(ring !== "none" && ring.includes(getComputedStyle(chosen).color),
  `the selected project's dot has no ring in the row's text colour (${ring})`);
// The option the keyboard is on is drawn as the active one: the hover
// background and the accent ring, also where WebKit does not take a focus
// moved by the list's script for a visible one.
const keyed = menu.querySelectorAll(".menu-item")[2];
keyed.focus();
const keyedStyle = getComputedStyle(keyed);
const accent = getComputedStyle(chosen).backgroundColor;
check(document.activeElement === keyed && keyedStyle.outlineStyle === "solid" && keyedStyle.outlineWidth === "2px" &&
  keyedStyle.outlineColor === accent && keyedStyle.backgroundColor !== "rgba(0, 0, 0, 0)",
  `the project the keyboard is on is not drawn active (page focused: ${document.hasFocus()}; outline ${keyedStyle.outlineStyle} ${keyedStyle.outlineWidth} ${keyedStyle.outlineColor}, background ${keyedStyle.backgroundColor})`);
keyed.blur();
menu.scrollTop = 0;
const menuHeight = menu.getBoundingClientRect().height;
check(menuHeight <= 260 && menuHeight > 200, `the project list is ${menuHeight}px high with 40 projects, expected at most 260`);
check(menu.scrollHeight > menu.clientHeight && getComputedStyle(menu).overflowY === "auto", "the project list does not scroll");
const rowsHeight = rows.reduce((sum, row) => sum + row.getBoundingClientRect().height, 0);
const listHeight = list.getBoundingClientRect().height;
check(Math.abs(listHeight - rowsHeight) < 1 && listHeight > 600, `today's list is ${listHeight}px for ${rowsHeight}px of rows`);
const pageHeight = fixture.querySelector(".panel-content").getBoundingClientRect().height;
check(pageHeight >= menuHeight + listHeight, `the page (${pageHeight}px) does not hold the menu and today's list`);
check(Math.round(fixture.getBoundingClientRect().width) === document.documentElement.clientWidth, "the panel is not the window's width");
// Held to the window: the panel stops at its height, the header stays put
// and the rest scrolls until the last entry is in view.
const scroller = fixture.querySelector(".panel-scroll");
const header = fixture.querySelector(".header");
const panelBottom = () => fixture.getBoundingClientRect().bottom;
check(Math.abs(fixture.getBoundingClientRect().height - innerHeight) < 1,
  `the panel is ${fixture.getBoundingClientRect().height}px in a window of ${innerHeight}px`);
const headerTop = header.getBoundingClientRect().top;
check(rows.at(-1).getBoundingClientRect().top > panelBottom(), "the last entry is in view before any scrolling");
scroller.scrollTop = scroller.scrollHeight;
check(scroller.scrollTop > 0 && rows.at(-1).getBoundingClientRect().bottom <= panelBottom() + 0.5,
  `the last entry cannot be scrolled into view (scrolled ${scroller.scrollTop}px)`);
check(header.getBoundingClientRect().top === headerTop && header.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().top + 0.5,
  "the header moved with the scrolled content");
const title = rows[0].querySelector(".today-title");
check(getComputedStyle(title).textOverflow === "ellipsis" && title.scrollWidth > title.clientWidth,
  "a long entry name is not cut with an ellipsis");
const pickerName = fixture.querySelector(".popbtn-name");
check(getComputedStyle(pickerName).textOverflow === "ellipsis" && pickerName.scrollWidth > pickerName.clientWidth,
  "a long picker name is not cut with an ellipsis");
check(getComputedStyle(fixture.querySelector(".popbtn-ind")).display === (windows ? "none" : "flex"),
  "the picker badge is shown or hidden wrongly for the platform");
const radius = getComputedStyle(fixture).borderTopLeftRadius;
check(radius === (windows ? "8px" : "13px"), `the panel's radius is ${radius}`);
fixture.remove();

// Held controls look held: the picker while the timer runs as the buttons.
const held = document.createElement("main");
held.className = "popover";
held.innerHTML = `<div class="body"><button class="popbtn" disabled></button><button class="btn-primary" disabled></button></div>`;
document.body.appendChild(held);
const heldLook = [...held.querySelectorAll("button")].map((b) => getComputedStyle(b).opacity);
check(heldLook[0] === heldLook[1] && heldLook[0] === "0.5", `a held picker has opacity ${heldLook[0]}, a held button ${heldLook[1]}`);
held.remove();

// A refused booking's date is never broken over two lines, wherever the
// line ends: the title at every width the panel may have.
const refused = document.createElement("main");
refused.className = "popover";
refused.innerHTML = `<div class="body"><div class="failed-row"><div class="failed-title">Geweigerd: 1,50 u op “Website relaunch”, <span class="failed-date">2026-12-14</span></div></div></div>`;
document.body.appendChild(refused);
const date = refused.querySelector(".failed-date");
const broken = [];
for (let width = 120; width <= 360; width += 1) {
  refused.style.width = `${width}px`;
  const tops = new Set([...date.getClientRects()].map((rect) => Math.round(rect.top)));
  if (tops.size !== 1) broken.push(width);
}
check(broken.length === 0, `a refused booking's date breaks at widths ${broken.join(", ")}`);
refused.remove();

// The stale timer's buttons name a day; with the longest days of both
// languages each keeps its text whole on one line inside the panel, and the
// running timer's reset button keeps its fixed width.
const actions = document.createElement("main");
actions.className = "popover";
const staleRow = (book, discard) => `<div class="stale"><div class="stale-title">t</div></div>
  <div class="btn-row"><button class="btn-primary">${book}</button><button class="btn-reset">${discard}</button></div>`;
actions.innerHTML = `<div class="body">
  ${staleRow("Boek op woensdag 30 september", "Weggooien")}
  ${staleRow("Log on Wednesday 30 September", "Discard")}
  ${staleRow("Boek op di 1 mei", "Weggooien")}
  <div class="btn-row"><button class="btn-primary"><span class="glyph-stop"></span>Stop &amp; registreer</button><button class="btn-reset">Reset</button></div>
</div>`;
document.body.appendChild(actions);
const panelBox = actions.getBoundingClientRect();
for (const button of actions.querySelectorAll(".btn-row button")) {
  const box = button.getBoundingClientRect();
  const text = [...button.childNodes].find((node) => node.nodeType === Node.TEXT_NODE);
  const range = document.createRange();
  range.selectNodeContents(text);
  const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
  check(button.scrollWidth <= button.clientWidth && lines === 1 && box.height === 38,
    `"${text.data}" does not fit its button (${lines} lines, ${button.scrollWidth}px in ${button.clientWidth}px)`);
  check(box.left >= panelBox.left && box.right <= panelBox.right, `"${text.data}" reaches outside the panel`);
}
const reset = actions.querySelector(".btn-row:last-child .btn-reset");
check(reset.getBoundingClientRect().width === 64, `the reset button is ${reset.getBoundingClientRect().width}px wide`);
actions.remove();

// Only the logo mark that suits the scheme shows.
const light = document.querySelector(".brand-mark.light");
const darkMark = document.querySelector(".brand-mark.dark");
check(light !== null && getComputedStyle(light).display === (dark ? "none" : "block"), "the light logo mark shows wrongly");
check(darkMark !== null && getComputedStyle(darkMark).display === (dark ? "block" : "none"), "the dark logo mark shows wrongly");

// The page itself paints nothing outside the panel.
check(getComputedStyle(document.body).backgroundColor === "rgba(0, 0, 0, 0)" && getComputedStyle(document.body).margin === "0px",
  "the body has a background or a margin");

// The recording dot stops pulsing when the system asks for reduced motion.
const reduced = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
  .filter((rule) => rule instanceof CSSMediaRule && rule.conditionText.includes("prefers-reduced-motion"))
  .flatMap((rule) => [...rule.cssRules])
  .some((rule) => rule.selectorText === ".rec" && rule.style.animationName === "none");
check(reduced, "no reduced-motion rule stops the recording dot");

return { failed, checked };

#include "ui_driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vark::e2e {
namespace {

using nlohmann::json;

// The page-side finder, prepended to every read. Only visible elements count:
// a user cannot click what has no box.
constexpr const char* kFinder = R"js(
const norm = (s) => (s || "").replace(/\s+/g, " ").trim();
const shown = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
// The DOM's text, not innerText: a style's text-transform is not the text.
const txt = (el) => norm(el.textContent);
const field = (el) => ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName);
const own = (el) => [txt(el), field(el) ? norm(el.value) : "", norm(el.getAttribute("aria-label"))];
const find = (sel, text) => {
  const all = [...document.querySelectorAll(sel)].filter(shown);
  if (!text) return all[0] || null;
  const exact = all.find((el) => own(el).includes(text));
  if (exact) return exact;
  // The innermost element that holds the text, not its ancestors.
  const holding = all.filter((el) => txt(el).includes(text));
  return holding.find((el) => !holding.some((o) => o !== el && el.contains(o))) || null;
};
)js";

// The height the window should have: the whole page's (the panel, plus what
// of its content scrolls out of sight), held to the work area less the 12
// physical pixels the shell keeps from its top and its bottom.
constexpr const char* kWantedHeight = R"js((() => {
  const panel = document.querySelector("main.popover");
  if (!panel) return innerHeight;
  const part = (s) => { const el = panel.querySelector(s); return el ? el.getBoundingClientRect().height : 0; };
  const page = panel.getBoundingClientRect().height + Math.max(0, part(".panel-content") - part(".panel-scroll"));
  return Math.min(Math.ceil(page), screen.availHeight - 24 / devicePixelRatio);
})())js";

json read(const Target& t, const std::string& expr) {
  const std::string body = std::string(kFinder) + "const el = find(" + json(t.selector).dump() + ", " +
                           json(t.text).dump() + ");\nreturn " + expr + ";";
  return json::parse(Probe::eval(body), nullptr, false);
}

}  // namespace

std::optional<Box> Ui::box(const Target& target) {
  const json r = read(target,
                      "el ? (() => { const b = el.getBoundingClientRect(); "
                      "return [b.x, b.y, b.width, b.height]; })() : null");
  if (!r.is_array() || r.size() != 4) return std::nullopt;
  return Box{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

std::string Ui::text(const Target& target) {
  const json r = read(
      target, "el ? (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) ? norm(el.value) : txt(el)) : ''");
  return r.is_string() ? r.get<std::string>() : "";
}

std::vector<std::string> Ui::texts(const std::string& selector) {
  const json r = read({selector}, "[...document.querySelectorAll(" + json(selector).dump() +
                                      ")].filter(shown).map((e) => txt(e))");
  std::vector<std::string> out;
  if (r.is_array())
    for (const auto& s : r) out.push_back(s.get<std::string>());
  return out;
}

std::optional<std::string> Ui::attribute(const Target& target, const std::string& name) {
  const bool property = name == "value" || name == "checked" || name == "disabled" || name == "className";
  const std::string expr = property ? "el ? String(el[" + json(name).dump() + "]) : null"
                                    : "el ? el.getAttribute(" + json(name).dump() + ") : null";
  const json r = read(target, expr);
  if (!r.is_string()) return std::nullopt;
  return r.get<std::string>();
}

int Ui::wanted_height() {
  const json r = json::parse(Probe::eval(std::string("return ") + kWantedHeight + ";"), nullptr, false);
  return r.is_number() ? r.get<int>() : -1;
}

bool Ui::wait_for(const Target& target, std::chrono::milliseconds limit) {
  return wait_until([&] { return exists(target); }, limit);
}

bool Ui::wait_gone(const Target& target, std::chrono::milliseconds limit) {
  return wait_until([&] { return !exists(target); }, limit);
}

bool Ui::wait_text(const Target& target, const std::string& want, std::chrono::milliseconds limit) {
  return wait_until([&] { return text(target) == want; }, limit);
}

namespace {

// Where a click on the target would land, once nothing moves any more: the
// element's middle on the screen, whether the element itself is what is
// there, and whether it is disabled. The target is kept in the page so the
// press can be checked against it.
struct Aim {
  int x = 0;
  int y = 0;
  bool on_target = false;
  bool disabled = false;
  // The window has the page's height and the page has been told it: a
  // window that is still growing or moving to fit new content moves what
  // is under the pointer.
  bool window_settled = false;
};

std::optional<Aim> aim(const Target& target) {
  const json r =
      read(target,
           "el ? (() => { window.__e2eTarget = el; const b = el.getBoundingClientRect(); "
           "const cx = b.x + b.width / 2, cy = b.y + b.height / 2; "
           "const hit = document.elementFromPoint(cx, cy); "
           "return [cx, cy, !!hit && (el.contains(hit) || hit.contains(el)), !!el.disabled, innerHeight, " +
               std::string(kWantedHeight) + "]; })() : null");
  if (!r.is_array() || r.size() != 6) return std::nullopt;
  const WindowState w = Probe::window();
  if (!w.visible) return std::nullopt;
  const int viewport = r[4].get<int>();
  return Aim{w.x + static_cast<int>(std::lround(r[0].get<double>())),
             w.y + static_cast<int>(std::lround(r[1].get<double>())), r[2].get<bool>(), r[3].get<bool>(),
             viewport == w.height && r[5].get<int>() == viewport};
}

// The presses that reached the page since the last arming: how many, and
// whether the last one was on the aimed-at element.
constexpr const char* kArmPresses =
    "window.__e2ePresses = 0; window.__e2ePressedTarget = null; "
    "if (!window.__e2eCounting) { window.__e2eCounting = true; addEventListener('mousedown', (e) => { "
    "window.__e2ePresses++; window.__e2ePressedAt = [e.clientX, e.clientY, e.target.outerHTML.slice(0, "
    "120)]; "
    "window.__e2ePressedTarget = !!window.__e2eTarget && "
    "(window.__e2eTarget.contains(e.target) || e.target.contains(window.__e2eTarget)); }, true); } "
    "return 1;";

}  // namespace

bool Ui::click(const Target& target) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Aim only at what has stopped moving (a window that grows with its
    // content, a menu that has just opened) and is not covered; what never
    // settles is clicked where it is.
    std::optional<Aim> a;
    const bool steady = wait_until(
        [&] {
          const auto first = aim(target);
          if (!first || !first->on_target || !first->window_settled) return false;
          pump_for(100ms);
          a = aim(target);
          return a && a->on_target && a->window_settled && a->x == first->x && a->y == first->y;
        },
        5s);
    if (!steady) {
      a = aim(target);
      if (!a) return false;
    }
    if (Probe::eval(kArmPresses) != "1") return false;
    // No --sync: it never returns when the pointer is already there.
    if (run_program({"xdotool", "mousemove", std::to_string(a->x), std::to_string(a->y), "sleep", "0.03",
                     "click", "1"}) != 0) {
      return false;
    }
    pump_for(50ms);
    // A disabled control gets no mouse events at all.
    if (a->disabled) return true;
    // Generous: a press that is only slow and then arrives after a second
    // one would be a double click, which toggles things back, or would be
    // taken for the next click's. On a loaded machine a press can take more
    // than ten seconds to reach the page; one that never does is rare.
    if (wait_until([] { return Probe::eval("return window.__e2ePresses || 0;") != "0"; }, 60s)) {
      if (Probe::eval("return window.__e2ePressedTarget;") == "true") return true;
      const WindowState w = Probe::window();
      std::fprintf(
          stderr, "a click meant for %s %s at %d,%d (window at %d,%d, %dx%d) landed on another element: %s\n",
          target.selector.c_str(), target.text.c_str(), a->x, a->y, w.x, w.y, w.width, w.height,
          Probe::eval("return window.__e2ePressedAt;").c_str());
      return false;
    }
    std::fprintf(stderr, "a click meant for %s %s did not reach the page; clicking again\n",
                 target.selector.c_str(), target.text.c_str());
  }
  return false;
}

bool Ui::type(const std::string& text) {
  const bool ok = run_program({"xdotool", "type", "--delay", "12", "--", text}) == 0;
  pump_for(50ms);
  return ok;
}

bool Ui::key(const std::string& keys) {
  const bool ok = run_program({"xdotool", "key", "--delay", "30", keys}) == 0;
  pump_for(50ms);
  return ok;
}

bool Ui::fill(const Target& field, const std::string& text) {
  // A key press can be lost on a loaded machine as on a real one; a user
  // who sees the wrong text types it again. Keys go only where the caret
  // is: the browser may hand a key to the old field before a click's focus
  // change has arrived.
  const auto focused = [&] { return read(field, "!!el && document.activeElement === el") == json(true); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!click(field)) return false;
    if (!wait_until(focused, 3s)) continue;
    if (!key("ctrl+a") || !key("BackSpace") || (!text.empty() && !type(text))) return false;
    if (wait_until([&] { return attribute(field, "value") == text; }, 2s)) return true;
  }
  return false;
}

bool Ui::screenshot(const std::string& path) {
  settle();
  const WindowState w = Probe::window();
  if (!w.visible || w.width <= 0 || w.height <= 0) return false;
  const std::string crop = std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
                           std::to_string(w.x) + "+" + std::to_string(w.y);
  return run_program({"import", "-window", "root", "-crop", crop, "+repage", path}) == 0;
}

Pixels Pixels::crop(int x, int y, int w, int h) const {
  Pixels out;
  x = std::clamp(x, 0, width);
  y = std::clamp(y, 0, height);
  out.width = std::clamp(w, 0, width - x);
  out.height = std::clamp(h, 0, height - y);
  for (int row = y; row < y + out.height; ++row) {
    const auto from = rgb.begin() + (static_cast<std::ptrdiff_t>(row) * width + x) * 3;
    out.rgb.insert(out.rgb.end(), from, from + static_cast<std::ptrdiff_t>(out.width) * 3);
  }
  return out;
}

namespace {

// A binary PPM (P6, 8-bit) as ImageMagick writes it.
std::optional<Pixels> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int max = 0;
  if (!(in >> magic >> width >> height >> max) || magic != "P6" || max != 255 || width <= 0 || height <= 0)
    return std::nullopt;
  in.get();  // the one blank after the header
  Pixels p{width, height, {}};
  p.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  if (!in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size())))
    return std::nullopt;
  return p;
}

}  // namespace

std::optional<Pixels> Ui::grab(int x, int y, int width, int height, const std::string& png) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vark-grab.XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                           "+" + std::to_string(y);
  std::optional<Pixels> out;
  if (run_program({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "ppm:" + path}) == 0)
    out = read_ppm(path);
  if (out && !png.empty()) run_program({"convert", "ppm:" + path, png});
  ::unlink(path.c_str());
  return out;
}

void Ui::settle() {
  Probe::eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  pump_for(150ms);
}

}  // namespace vark::e2e

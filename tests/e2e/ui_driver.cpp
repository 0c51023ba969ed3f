#include "ui_driver.hpp"

#include <cmath>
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

bool Ui::wait_for(const Target& target, std::chrono::milliseconds limit) {
  return wait_until([&] { return exists(target); }, limit);
}

bool Ui::wait_gone(const Target& target, std::chrono::milliseconds limit) {
  return wait_until([&] { return !exists(target); }, limit);
}

bool Ui::wait_text(const Target& target, const std::string& want, std::chrono::milliseconds limit) {
  return wait_until([&] { return text(target) == want; }, limit);
}

bool Ui::click(const Target& target) {
  const auto b = box(target);
  if (!b) return false;
  const WindowState w = Probe::window();
  if (!w.visible) return false;
  const int x = w.x + static_cast<int>(std::lround(b->x + b->width / 2));
  const int y = w.y + static_cast<int>(std::lround(b->y + b->height / 2));
  // No --sync: it never returns when the pointer is already there.
  const bool ok = run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.03",
                               "click", "1"}) == 0;
  pump_for(50ms);
  return ok;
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
  // who sees the wrong text types it again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!click(field) || !key("ctrl+a") || !key("BackSpace") || (!text.empty() && !type(text))) return false;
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

void Ui::settle() {
  Probe::eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  pump_for(150ms);
}

}  // namespace vark::e2e

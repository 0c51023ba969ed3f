/*
 * Reads the compiled-in application configuration into AppConfig and answers the shell's
 * per-request questions from it. parse_app_config reads the JSON with throwing accessors and turns
 * any reader exception into one error text. build_app_context pairs the result with the asset
 * table, which the context only points to, so the table must outlive the context. AppContext
 * serves embedded files with a policy header made of the configured policy and the table's script
 * hashes. It checks calls against the capability's windows and permission sets and matches opener
 * URLs against glob patterns.
 */
#include "lib/config.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "lib/bridge_guard.hpp"

namespace vark::shell {

extern const std::string_view kAppConfigJson;  // generated from config/app.json

namespace {

using nlohmann::json;

Result<Version, std::string> parse_version(std::string_view text) {
  Version v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // Exactly three dot-separated decimal numbers with no sign or prefix: "1.2.3" parses, "1.2"
    // and "v1.2.3" fail, and a part beyond the uint32 range makes from_chars report an error.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return make_err("invalid version " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return make_err("invalid version " + std::string(text));
      ++p;
    }
  }
  // Trailing text after the patch number, as in "1.2.3-beta", is refused.
  if (p != end) return make_err("invalid version " + std::string(text));
  return v;
}

std::vector<std::string> strings(const json& j) { return j.get<std::vector<std::string>>(); }

}  // namespace

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<AppConfig, std::string> parse_app_config(std::string_view text) {
  try {
    // at() and get() throw on a missing key or a wrong kind; the catch below turns that into the
    // error text.
    const json j = json::parse(text);
    AppConfig c;
    c.identifier = j.at("identifier").get<std::string>();
    c.product_name = j.at("productName").get<std::string>();
    auto version = parse_version(j.at("version").get<std::string>());
    if (!version) return make_err(std::move(version).error());
    c.version = *version;
    const json& package = j.at("package");
    c.package_name = package.at("name").get<std::string>();
    c.description = package.at("description").get<std::string>();
    c.authors = package.at("authors").get<std::string>();
    for (const json& w : j.at("windows")) {
      WindowConfig wc;
      wc.label = w.at("label").get<std::string>();
      wc.url = w.at("url").get<std::string>();
      wc.title = w.at("title").get<std::string>();
      wc.width = w.at("width").get<double>();
      wc.height = w.at("height").get<double>();
      // An absent optional flag keeps the WindowConfig default, but a present value of the wrong
      // kind still throws.
      wc.resizable = w.value("resizable", wc.resizable);
      wc.transparent = w.value("transparent", wc.transparent);
      wc.visible = w.value("visible", wc.visible);
      wc.decorations = w.value("decorations", wc.decorations);
      wc.always_on_top = w.value("alwaysOnTop", wc.always_on_top);
      wc.skip_taskbar = w.value("skipTaskbar", wc.skip_taskbar);
      c.windows.push_back(std::move(wc));
    }
    c.csp = j.at("security").at("csp").get<std::string>();
    const json& cap = j.at("capability");
    c.capability.identifier = cap.at("identifier").get<std::string>();
    c.capability.windows = strings(cap.at("windows"));
    const json& sets = j.at("permissionSets");
    for (const std::string& name : strings(cap.at("permissions"))) {
      // Each set the capability names must be defined under permissionSets; one unknown name fails
      // the whole configuration.
      if (!sets.contains(name)) return make_err("unknown permission set " + name);
      c.capability.granted.push_back(PermissionSet{name, strings(sets.at(name))});
    }
    const json& plugins = j.at("plugins");
    c.opener_url_scope = strings(plugins.at("opener").at("scope"));
    c.updater_endpoints = strings(plugins.at("updater").at("endpoints"));
    c.updater_pubkey = plugins.at("updater").at("pubkey").get<std::string>();
    return c;
  } catch (const json::exception& e) {
    return make_err(std::string("invalid application configuration: ") + e.what());
  }
}

Result<AppConfig, std::string> load_app_config() { return parse_app_config(kAppConfigJson); }

std::string AppContext::csp_header() const {
  std::string csp = config_.csp;
  // Appended after a "; " separator: the policy "default-src 'self'" with hashes h1 and h2 becomes
  // "default-src 'self'; script-src 'self' h1 h2".
  csp += "; script-src 'self'";
  for (const std::string_view hash : assets_->script_hashes) {
    csp += ' ';
    csp += hash;
  }
  return csp;
}

ServedFile AppContext::serve(std::string_view path) const {
  // Cuts at the first '?' or '#'. When neither occurs both finds give npos and the path is kept
  // whole: "/app.js?v=2#x" becomes "/app.js".
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty() || path == "/") path = "/index.html";
  ServedFile served;
  const EmbeddedFile* file = find_asset(*assets_, path);
  auto body =
      file != nullptr ? decompress_asset(*file) : Result<std::string, std::string>(make_err(std::string()));
  // A missing file and a failed decompression both end here; file is read below only when body
  // succeeded, which happens only if file was found.
  if (!body) return not_found();
  served.content_type = std::string(file->content_type);
  served.body = std::move(body).value();
  served.csp = csp_header();
  return served;
}

ServedFile AppContext::not_found() const {
  // The page's origin, so the page's policy: script in the page could put
  // such a document in a frame of its own and send data out through it.
  return ServedFile{404, "text/plain; charset=utf-8", "Not Found", csp_header()};
}

Status AppContext::check_permission(const Caller& caller, std::string_view operation) const {
  const auto& windows = config_.capability.windows;
  // All three conditions must hold together, and the refusal text is the same whichever one
  // failed.
  const bool window_ok = std::find(windows.begin(), windows.end(), caller.window_label) != windows.end();
  const bool page_ok = caller.sole_webview && caller.webview_label == caller.window_label &&
                       bridge::is_app_page(caller.document_url);
  bool granted = false;
  for (const PermissionSet& set : config_.capability.granted) {
    if (std::find(set.operations.begin(), set.operations.end(), operation) != set.operations.end()) {
      granted = true;
      break;
    }
  }
  if (window_ok && page_ok && granted) return Unit{};
  return make_err(std::string(operation) + " not allowed. Command not found in the permissions of window `" +
                  caller.window_label + "`");
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: linear enough for URLs.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the pattern's end were skipped as empty runs, so "a*" matches "a"; any other
  // pattern remainder fails.
  return p == pattern.size();
}

bool AppContext::opener_allows(std::string_view url) const {
  // Every launcher takes the URL as a C string, which ends at a NUL: what
  // would open is not the URL that was checked.
  if (url.find('\0') != std::string_view::npos) return false;
  // One matching pattern is enough; an empty scope allows nothing.
  return std::any_of(config_.opener_url_scope.begin(), config_.opener_url_scope.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

// Fails only when the configuration does not parse; the asset table is not examined here.
Result<AppContext, std::string> build_app_context(const AssetTable& assets) {
  auto config = load_app_config();
  if (!config) return make_err(std::move(config).error());
  return AppContext(std::move(config).value(), assets);
}

}  // namespace vark::shell

// The application's fixed configuration (config/app.json, compiled in), the
// application context handed to the shell, and the checks the shell makes
// for the page: which file to serve with which policy, and which of its own
// or a plugin's operations the page may call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell_assets.hpp"
#include "lib/shell_port.hpp"
#include "vark/result.hpp"

namespace vark::shell {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  [[nodiscard]] std::string text() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// One granted permission set: its name (e.g. "core:app:default") and the
// operations it allows (e.g. "plugin:app|version").
struct PermissionSet {
  std::string name;
  std::vector<std::string> operations;
};

struct Capability {
  std::string identifier;            // "main-capability"
  std::vector<std::string> windows;  // "main"
  std::vector<PermissionSet> granted;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  Version version;
  std::string package_name;
  std::string description;
  std::string authors;
  std::vector<WindowConfig> windows;
  // The policy without the script hashes (which come from the asset table).
  std::string csp;
  Capability capability;
  std::vector<std::string> opener_url_scope;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
};

// The configuration as compiled into the program. Parses the embedded JSON;
// the error is the reader's text.
Result<AppConfig, std::string> load_app_config();
// The same reader over any text, for tests.
Result<AppConfig, std::string> parse_app_config(std::string_view json);

// What the shell answers for one request of the page.
struct ServedFile {
  std::uint16_t status = 200;  // 200 or 404
  std::string content_type;
  std::string body;
  std::string csp;  // the Content-Security-Policy header, on every answer
};

class AppContext {
 public:
  AppContext(AppConfig config, const AssetTable& assets) : config_(std::move(config)), assets_(&assets) {}

  [[nodiscard]] const AppConfig& config() const { return config_; }
  [[nodiscard]] const AssetTable& assets() const { return *assets_; }

  // The full policy header: the configured policy plus a script-src with
  // 'self' and every script hash of the asset table.
  [[nodiscard]] std::string csp_header() const;

  // path is the URL path below vark://app ("/index.html"); a query or
  // fragment is ignored. Unknown paths and damaged streams give 404.
  [[nodiscard]] ServedFile serve(std::string_view path) const;
  // The 404 answer, with the page's policy like every answer of the scheme.
  [[nodiscard]] ServedFile not_found() const;

  // Whether the page may call a shell or plugin operation: the caller is a
  // sole webview in a window the capability names, showing the app's page
  // (bridge::is_app_page), and a granted set holds the operation. The error is the shell's
  // refusal text.
  [[nodiscard]] Status check_permission(const Caller& caller, std::string_view operation) const;

  // Whether the link opener may open url (the opener URL scope).
  [[nodiscard]] bool opener_allows(std::string_view url) const;

 private:
  AppConfig config_;
  const AssetTable* assets_;
};

// Builds the context once (on the context thread, see app.hpp).
Result<AppContext, std::string> build_app_context(const AssetTable& assets);

// Glob match where '*' matches any run of characters (the opener's scope).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vark::shell

/*
 * Tests the compiled-in app configuration and the permission checks built on it. load_app_config
 * must give fixed identity, window, CSP, opener scope, updater and capability values, and must
 * agree with what parse_app_config reads from the config file on disk. parse_app_config reports
 * broken text as an error value. check_permission needs the main window's sole webview showing the
 * app page and an operation from the granted list; opener_allows matches URLs against the scope
 * with case-sensitive globs.
 */
#include "lib/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "fixtures.hpp"

namespace vark {
namespace {

using namespace vark::shell;

TEST(AppConfiguration, FixedValues) {
  auto loaded = load_app_config();
  ASSERT_TRUE(loaded) << loaded.error();
  const AppConfig& c = *loaded;
  EXPECT_EQ(c.identifier, "app.quenbrook.timer");
  EXPECT_EQ(c.product_name, "Vark Timer");
  // Version compares as a triple, and text() joins the parts with dots.
  EXPECT_EQ(c.version, (Version{1, 0, 2}));
  EXPECT_EQ(c.version.text(), "1.0.2");
  EXPECT_EQ(c.package_name, "vark-timer");
  EXPECT_EQ(c.description, "Vark Timer — tray app voor snelle tijdregistratie naar Vark");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vark Timer");
  EXPECT_EQ(w.width, 360);
  EXPECT_EQ(w.height, 480);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_EQ(
      c.csp,
      "default-src 'self'; connect-src 'self' vark:; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self'");
  // The page's command channel is the app's own scheme; nothing else may be reached.
  EXPECT_NE(c.csp.find("connect-src 'self' " + std::string(kAppScheme) + ":;"), std::string::npos);
  // Scope patterns are globs, and these four are the only ones.
  EXPECT_EQ(c.opener_url_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  ASSERT_EQ(c.updater_endpoints.size(), 1u);
  EXPECT_TRUE(c.updater_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater_endpoints[0].ends_with("/timer/latest.json"));
  EXPECT_EQ(c.updater_pubkey.size(), 152u);
  EXPECT_EQ(c.capability.windows, (std::vector<std::string>{"main"}));
  EXPECT_EQ(c.capability.granted.size(), 13u);
}

TEST(AppConfiguration, CompiledInMatchesTheFile) {
  // The program carries config/app.json, not a copy that drifted.
  std::ifstream in(VARK_APP_CONFIG_PATH, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto from_file = parse_app_config(text);
  ASSERT_TRUE(from_file);
  auto compiled = load_app_config();
  ASSERT_TRUE(compiled);
  // A difference in any of these fields shows that the compiled-in copy no longer matches the
  // file.
  EXPECT_EQ(from_file->capability.granted.size(), compiled->capability.granted.size());
  EXPECT_EQ(from_file->updater_pubkey, compiled->updater_pubkey);
  EXPECT_EQ(from_file->csp, compiled->csp);
}

TEST(AppConfiguration, BrokenTextIsAnErrorNotAnException) {
  // Empty, truncated, non-object and wrongly typed input, a two-part version and a non-numeric
  // version must all come back as errors, never as exceptions.
  for (const std::string text :
       {"", "{", "[]", R"({"identifier": 5})", R"({"identifier":"a","productName":"b","version":"1.0"})",
        R"({"identifier":"a","productName":"b","version":"1.0.x"})"}) {
    auto r = parse_app_config(text);
    EXPECT_FALSE(r) << text;
  }
}

struct PermissionCase {
  std::string name;
  Caller caller;
  std::string operation;
  bool allowed;
};

TEST(AppPermissions, CallerPageAndOperationMustAllMatch) {
  auto context = build_app_context(fixture_page_assets());
  ASSERT_TRUE(context);
  // Each variant changes a single thing from the main caller, so a refusal points at that one
  // check.
  const Caller main = testing::main_caller();
  Caller other_window = main;
  other_window.window_label = other_window.webview_label = "settings";
  Caller shared = main;
  shared.sole_webview = false;
  Caller remote = main;
  remote.document_url = "https://evil.example/index.html";
  Caller lookalike = main;
  lookalike.document_url = "vark://app.evil/index.html";
  Caller not_found = main;
  not_found.document_url = "vark://app/missing";
  // An operation must match a granted name exactly, case included; window queries are granted, but
  // resize, show and focus are not.
  const std::vector<PermissionCase> cases = {
      {"version", main, "plugin:app|version", true},
      {"listen", main, "plugin:event|listen", true},
      {"autostart", main, "plugin:autostart|enable", true},
      {"opener", main, "plugin:opener|open_url", true},
      {"restart", main, "plugin:process|restart", true},
      {"updater", main, "plugin:updater|download_and_install", true},
      {"close a resource", main, "plugin:resources|close", true},
      {"window query", main, "plugin:window|outer_size", true},
      {"resize refused", main, "plugin:window|set_size", false},
      {"show refused", main, "plugin:window|show", false},
      {"focus refused", main, "plugin:window|set_focus", false},
      {"case differs", main, "plugin:app|Version", false},
      {"other window", other_window, "plugin:app|version", false},
      {"shared webview", shared, "plugin:app|version", false},
      {"foreign document", remote, "plugin:app|version", false},
      {"look-alike host", lookalike, "plugin:app|version", false},
      {"another document of the app's scheme", not_found, "plugin:app|version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = context->check_permission(c.caller, c.operation);
    EXPECT_EQ(static_cast<bool>(r), c.allowed);
    if (!r) {
      // A refusal text names the operation, so a log shows what was asked for.
      EXPECT_NE(r.error().find(c.operation), std::string::npos);
    }
  }
}

TEST(AppPermissions, OpenerScope) {
  auto context = build_app_context(fixture_page_assets());
  ASSERT_TRUE(context);
  struct Case {
    std::string url;
    bool allowed;
  };
  // URLs are matched as given, so an uppercase scheme, a leading space and schemes outside the
  // scope all fail.
  for (const Case& c : std::vector<Case>{{"https://vark.nl/time-entries?project_id=1", true},
                                         {"http://localhost:8080/", true},
                                         {"mailto:hallo@vark.nl", true},
                                         {"tel:+31201234567", true},
                                         {"file:///etc/passwd", false},
                                         {"javascript:alert(1)", false},
                                         {"HTTPS://vark.nl", false},
                                         {"ftp://vark.nl", false},
                                         {"", false},
                                         {" https://vark.nl", false}}) {
    EXPECT_EQ(context->opener_allows(c.url), c.allowed) << c.url;
  }
  // * matches any run of characters, an empty run included; an empty pattern does not match
  // non-empty text.
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("", "a"));
}

}  // namespace
}  // namespace vark

/*
 * Tests the bridge guards that decide whether a webview document, and a command call from it,
 * belong to the app. is_app_document and navigation_allowed accept only URIs with the exact
 * lowercase app scheme and host followed by a path. is_app_page narrows this to the index
 * document, ignoring query and fragment. A call is admitted only when the given token equals a
 * non-empty expected token and the caller shows the app's page. Messages are parsed into command,
 * args and token, and a depth limit is checked on the raw text before any JSON tree is built.
 */
#include "lib/bridge_guard.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vark::bridge {
namespace {

TEST(BridgeGuard, OnlyTheAppsOwnSchemeAndHostAreTheApp) {
  struct Case {
    const char* uri;
    bool app;
  };
  // Path text is not normalised, so a dot-dot path under the app host still counts as the app's.
  // Userinfo, ports, host suffixes, uppercase, other schemes and the local-server and blob forms
  // that only contain the app URI all fail.
  const Case cases[] = {
      {"vark://app/index.html", true},
      {"vark://app/", true},
      {"vark://app/e2e-blank?x=1#y", true},
      {"vark://app/../index.html", true},
      {"vark://app", false},  // no path: not one of the page's documents
      {"vark://app.evil.example/index.html", false},
      {"vark://app@evil.example/index.html", false},
      {"vark://app:8080/index.html", false},
      {"vark://elsewhere/index.html", false},
      {"VARK://app/index.html", false},
      {"vark://APP/index.html", false},
      {" vark://app/index.html", false},
      {"vark:app/index.html", false},
      {"http://app/index.html", false},
      {"http://127.0.0.1:8765/vark://app/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>x", false},
      {"blob:vark://app/1234", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_document(c.uri), c.app);
    // Navigation follows the same rule as document identity, so the view can only move among the
    // app's own documents.
    EXPECT_EQ(navigation_allowed(c.uri), c.app);
  }
}

// The page is one document of the app's scheme: not a file, not the
// not-found answer for any other path.
TEST(BridgeGuard, OnlyTheIndexDocumentIsTheAppsPage) {
  struct Case {
    const char* uri;
    bool page;
  };
  // Only the exact /index.html path qualifies. The bare root, other paths, a suffix, a subpath and
  // a dot-dot form are not the page, even on the app's host.
  const Case cases[] = {
      {"vark://app/index.html", true},     {"vark://app/index.html?x=1", true},
      {"vark://app/index.html#top", true}, {"vark://app/", false},
      {"vark://app/e2e-blank", false},     {"vark://app/index.htmlx", false},
      {"vark://app/index.html/x", false},  {"vark://app/assets/index.html", false},
      {"vark://app/../index.html", false}, {"vark://app.evil.example/index.html", false},
      {"VARK://app/index.html", false},    {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_page(c.uri), c.page);
  }
}

TEST(BridgeGuard, TokensMatchOnlyWhenEqualAndNotEmpty) {
  const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  struct Case {
    std::string expected;
    std::string given;
    bool match;
  };
  // The cases cover a missing last character, an extra one, a changed first and last character,
  // and an all-NUL string of equal length, so the comparison must check both the full length and
  // every character.
  const std::vector<Case> cases = {
      {token, token, true},
      {token, "", false},
      {token, token.substr(0, token.size() - 1), false},
      {token, token + "0", false},
      {token, "1" + token.substr(1), false},
      {token, token.substr(0, token.size() - 1) + "1", false},
      {token, std::string(token.size(), '\0'), false},
      {"", "", false},  // no token made: nothing is admitted
      {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(tokens_match(c.expected, c.given), c.match);
  }
}

TEST(BridgeGuard, ACallNeedsBothTheTokenAndTheAppsDocument) {
  const std::string token = "aa55";
  // Both conditions are needed: the right token from a foreign document fails, and so does the
  // app's origin on a path other than the page.
  EXPECT_TRUE(call_admitted(token, token, "vark://app/index.html"));
  EXPECT_FALSE(call_admitted(token, "", "vark://app/index.html")) << "a frame without the token";
  EXPECT_FALSE(call_admitted(token, "aa54", "vark://app/index.html"));
  EXPECT_FALSE(call_admitted(token, token, "http://127.0.0.1:9/")) << "the view left the page";
  EXPECT_FALSE(call_admitted(token, token, "vark://app/missing")) << "the app's origin, not its page";
  EXPECT_FALSE(call_admitted(token, token, ""));
}

TEST(BridgeGuard, TokenTextIsHexOfTheBytes) {
  // Each byte becomes two lowercase hex digits with zero padding, so 0x00 gives 00 and 0x0f gives
  // 0f.
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(token_text(bytes), "000fa5ff");
  // The checks look for the token property with this value and locked descriptors; under
  // JavaScript's property rules such a property cannot be reassigned, listed or redefined.
  const std::string script = token_script("000fa5ff");
  EXPECT_NE(script.find("\"__varkBridgeToken\""), std::string::npos);
  EXPECT_NE(script.find("value: \"000fa5ff\""), std::string::npos);
  EXPECT_NE(script.find("writable: false, enumerable: false, configurable: false"), std::string::npos);
}

TEST(BridgeGuard, MessagesAreReadIntoCommandArgumentsAndToken) {
  auto m = parse_message(R"({"cmd":"update_tray","args":{"projects":[{"id":"p1","name":"A"}]},"token":"t"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->command, "update_tray");
  EXPECT_EQ(m->args, nlohmann::json::parse(R"({"projects":[{"id":"p1","name":"A"}]})"));
  EXPECT_EQ(m->token, "t");

  struct Case {
    const char* text;
    const char* args;
    const char* token;
  };
  // Missing or null args become an empty object, a missing token becomes empty, and brackets
  // inside string values do not disturb parsing.
  const Case ok[] = {
      {R"({"cmd":"hide_window"})", "{}", ""},
      {R"({"cmd":"hide_window","args":null,"token":"x"})", "{}", "x"},
      {R"({"cmd":"x","args":{"s":"[[[[{{{{"}})", R"({"s":"[[[[{{{{"})", ""},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto r = parse_message(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->args, nlohmann::json::parse(c.args));
    EXPECT_EQ(r->token, c.token);
  }

  // Each rejection gives the same kInvalidMessageText: non-objects, a missing or non-string cmd,
  // args that are not an object, a non-string or null token, and truncated JSON.
  const char* bad[] = {
      "",
      "[]",
      "\"cmd\"",
      "{}",
      R"({"cmd":1})",
      R"({"cmd":"x","args":[]})",
      R"({"cmd":"x","args":"a"})",
      R"({"cmd":"x","token":1})",
      R"({"cmd":"x","token":null})",
      R"({"cmd":"x",)",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = parse_message(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kInvalidMessageText);
  }
}

TEST(BridgeGuard, DeepMessagesAreRefusedBeforeTheyAreParsed) {
  // Builds a message whose args.a holds the given number of nested empty arrays; the outer object
  // and args add two levels, so nested(n) is n + 2 deep.
  const auto nested = [](std::size_t levels) {
    return R"({"cmd":"x","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  // Two levels are the message and its args.
  EXPECT_TRUE(parse_message(nested(kMaxMessageDepth - 2)));
  // One level past what the limit allows is refused with a fixed text.
  auto r = parse_message(nested(kMaxMessageDepth - 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid command message: nested deeper than 64 levels");

  // Deep enough to overflow a recursive copy or writer many times over; the
  // text is refused without building the tree.
  const std::size_t huge = 2'000'000;
  // The same text comes back however far the nesting goes past the limit.
  r = parse_message(nested(huge));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid command message: nested deeper than 64 levels");

  // Brackets inside strings (escaped quotes included) are not nesting.
  std::string text = R"({"cmd":"x","args":{"s":")";
  // The string holds 1000 [, then an escaped quote and an escaped backslash, then 1000 {. A
  // scanner that missed the escaped quote would end the string early and count the braces as
  // nesting.
  text += std::string(1000, '[') + R"(\"\\)" + std::string(1000, '{');
  text += R"("}})";
  EXPECT_FALSE(nests_deeper_than(text, 2));
  EXPECT_TRUE(parse_message(text));
  // Here the escaped backslash is complete before the closing quote, so the string ends and the
  // three nested arrays count, which is deeper than 2.
  EXPECT_TRUE(nests_deeper_than(R"(["\\",[[]]])", 2));
}

}  // namespace
}  // namespace vark::bridge

/*
 * Tests the client builders: a RecordingFactory keeps every ClientSettings it is asked to build
 * with, so each test can check what build_session_client, build_api_client and with_user_agent put
 * there. Both builders must give the same user agent, one non-sensitive default header and a
 * 30-second timeout, and differ only in the cookie jar. A factory failure must come back as the
 * builder's error text, which client_build_error turns into a network ApiError. The parameterised
 * cases pin down how xsrf_token_from_response picks and decodes the XSRF-TOKEN cookie.
 */
#include "vark/clients.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vark {
namespace {

// Keeps the settings it was asked to build with; optionally fails like a
// broken HTTP stack.
class RecordingFactory final : public http::ClientFactory {
 public:
  // Every settings value passed to build, in call order; a size of 1 shows that a builder called
  // build exactly once.
  std::vector<http::ClientSettings> built;
  // When set, build still records the settings first and then returns this text as the error.
  std::optional<std::string> failure;

  Result<std::unique_ptr<http::Client>, std::string> build(const http::ClientSettings& settings) override {
    built.push_back(settings);
    if (failure) return make_err(*failure);
    // Wrapped in unique_ptr<http::Client> so the value type matches the Result's, instead of
    // unique_ptr<NullClient>.
    return std::unique_ptr<http::Client>(std::make_unique<NullClient>());
  }

 private:
  class NullClient final : public http::Client {
   public:
    // Answers every request with a default Reply without touching the network; the builder tests
    // never send.
    http::SendResult send(const http::Request&) override { return http::Reply{}; }
  };
};

// The ASSERT on the header count returns from this helper before default_headers[0] is read when
// the list is empty.
void expect_fixed_settings(const http::ClientSettings& settings) {
  EXPECT_EQ(settings.user_agent, "vark-timer/1.0.2");
  ASSERT_EQ(settings.default_headers.size(), 1U);
  EXPECT_EQ(settings.default_headers[0].name, "X-Vark-Client");
  EXPECT_EQ(settings.default_headers[0].value, "timer");
  EXPECT_FALSE(settings.default_headers[0].sensitive);
  EXPECT_EQ(settings.timeout, std::chrono::seconds(30));
}

TEST(ClientBuilders, SessionClientHasTheFixedSettingsAndACookieJar) {
  RecordingFactory factory;
  const ClientBuildResult client = build_session_client(factory);
  ASSERT_TRUE(client.ok());
  ASSERT_NE(client.value(), nullptr);
  ASSERT_EQ(factory.built.size(), 1U);
  expect_fixed_settings(factory.built[0]);
  // The cookie jar is the only setting that separates the session client from the API client.
  EXPECT_TRUE(factory.built[0].cookie_jar);
}

TEST(ClientBuilders, ApiClientHasTheFixedSettingsAndNoCookieJar) {
  RecordingFactory factory;
  ASSERT_TRUE(build_api_client(factory).ok());
  ASSERT_EQ(factory.built.size(), 1U);
  expect_fixed_settings(factory.built[0]);
  EXPECT_FALSE(factory.built[0].cookie_jar);
}

TEST(ClientBuilders, WithUserAgentKeepsTheOtherSettings) {
  http::ClientSettings settings;
  settings.user_agent = "curl/8";
  settings.cookie_jar = true;
  settings.timeout = std::chrono::milliseconds(5);
  // Input has user agent "curl/8", a jar and 5 ms; only the user agent may change in the result.
  const http::ClientSettings out = with_user_agent(settings);
  EXPECT_EQ(out.user_agent, "vark-timer/1.0.2");
  EXPECT_TRUE(out.cookie_jar);
  EXPECT_EQ(out.timeout, std::chrono::milliseconds(5));
}

TEST(ClientBuilders, AStackFailureBecomesTheCommandsNetworkError) {
  RecordingFactory factory;
  factory.failure = "Out of memory";
  const ClientBuildResult session = build_session_client(factory);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "Out of memory");
  // The same failing factory also makes the API builder fail.
  EXPECT_FALSE(build_api_client(factory).ok());

  // Network kind, and the message is the fixed Dutch prefix followed by the factory's own text
  // unchanged.
  const ApiError error = client_build_error(session.error());
  EXPECT_EQ(error.kind(), ApiErrorKind::Network);
  EXPECT_EQ(api_error_message(error), "netwerkfout: kon HTTP-client niet bouwen: Out of memory");
}

// name becomes the test's name through the lambda at the end; a nullopt token means no cookie may
// be found.
struct CookieCase {
  const char* name;
  std::vector<std::string> set_cookies;
  std::optional<std::string> token;
};

class XsrfTokenTest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(XsrfTokenTest, TakesTheFirstXsrfCookieDecoded) {
  http::Reply reply;
  reply.set_cookies = GetParam().set_cookies;
  EXPECT_EQ(xsrf_token_from_response(reply), GetParam().token);
}

// Expected in the result in place of each byte sequence that is not valid UTF-8 once decoded.
const std::string kFffd = "\xEF\xBF\xBD";

// The name must be exactly XSRF-TOKEN and the first match wins; blanks around name and value are
// trimmed and only the text before the first ';' counts. A malformed escape is kept as it stands
// and decoding goes on: in "%%41" the first '%' is not followed by two hex digits and stays, then
// "%41" becomes "A", giving "%A". Decoding happens once, so "%2541" gives "%41", and '+' stays
// '+'. Entries that are not valid UTF-8 as received, or lack a name or '=', are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, XsrfTokenTest,
    ::testing::Values(
        CookieCase{"NoCookies", {}, std::nullopt},
        CookieCase{"OnlyOthers", {"vark_session=abc; path=/; httponly"}, std::nullopt},
        CookieCase{"Plain", {"XSRF-TOKEN=abc123; path=/; samesite=lax"}, "abc123"},
        CookieCase{"NoAttributes", {"XSRF-TOKEN=abc"}, "abc"},
        CookieCase{"Laravel",
                   {"XSRF-TOKEN=eyJpdiI6Ik%3D%3D; expires=Sun, 13 Dec 2099 12:00:00 GMT; path=/"},
                   "eyJpdiI6Ik=="},
        CookieCase{"AfterOthers", {"vark_session=s", "XSRF-TOKEN=t"}, "t"},
        CookieCase{"FirstOfTwoWins", {"XSRF-TOKEN=first", "XSRF-TOKEN=second"}, "first"},
        CookieCase{"CaseMustMatch", {"xsrf-token=lower", "Xsrf-Token=mixed"}, std::nullopt},
        CookieCase{"CaseVariantSkipped", {"xsrf-token=lower", "XSRF-TOKEN=upper"}, "upper"},
        CookieCase{"UpperAndLowerHex", {"XSRF-TOKEN=%2f%2F%c3%A9"}, "//\xC3\xA9"},
        CookieCase{"PercentAtEnd", {"XSRF-TOKEN=ab%"}, "ab%"},
        CookieCase{"PercentWithOneChar", {"XSRF-TOKEN=ab%4"}, "ab%4"},
        CookieCase{"PercentWithNonHex", {"XSRF-TOKEN=%zz%4g%g4"}, "%zz%4g%g4"},
        CookieCase{"DecodingGoesOnAfterStrayPercent", {"XSRF-TOKEN=%%41"}, "%A"},
        CookieCase{"DecodedOnce", {"XSRF-TOKEN=%2541"}, "%41"},
        CookieCase{"InvalidUtf8AfterDecoding", {"XSRF-TOKEN=a%FFb%C3"}, "a" + kFffd + "b" + kFffd},
        CookieCase{"PlusStaysPlus", {"XSRF-TOKEN=a+b"}, "a+b"},
        CookieCase{"EmptyValue", {"XSRF-TOKEN=; path=/"}, ""},
        CookieCase{"BlanksTrimmed", {"  XSRF-TOKEN =  abc  ; path=/"}, "abc"},
        CookieCase{"ValueWithEquals", {"XSRF-TOKEN=a=b"}, "a=b"},
        CookieCase{"RawInvalidUtf8Skipped", {"XSRF-TOKEN=\xFF\xFE", "XSRF-TOKEN=ok"}, "ok"},
        CookieCase{"NotACookieSkipped", {"XSRF-TOKEN", "=nameless", "XSRF-TOKEN=ok"}, "ok"},
        CookieCase{"NameOnlyInAttributes", {"other=1; XSRF-TOKEN=no"}, std::nullopt}),
    [](const ::testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vark

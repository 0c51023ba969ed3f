/*
 * Tests how an HTTP status and body become an ApiResult and how each ApiError kind becomes its
 * display text. check_status is checked through a parameterised table, so each row gives a status,
 * a body and the expected text, and then through separate checks of the error kinds and carried
 * values. The remaining tests cover api_error_message for every factory, network_error joining a
 * transport failure's causes, read_checked_body when the body read failed, and utf8_lossy
 * replacing invalid byte runs.
 */
#include "vark/api_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vark {
namespace {

// One row of the status table. ok says whether check_status succeeds, and text is compared with
// the value on success or with api_error_message of the error otherwise.
struct StatusCase {
  std::uint16_t status;
  std::string body;
  bool ok;
  std::string text;  // the body on success, else the error's display text
};

class CheckStatusTest : public ::testing::TestWithParam<StatusCase> {};

// ok is asserted first, so value() or error() is only read on the side the result actually holds.
TEST_P(CheckStatusTest, MapsStatusOntoResultAndText) {
  const StatusCase& c = GetParam();
  const ApiResult<std::string> result = check_status(c.status, c.body);
  ASSERT_EQ(result.ok(), c.ok);
  if (c.ok) {
    EXPECT_EQ(result.value(), c.text);
  } else {
    EXPECT_EQ(api_error_message(result.error()), c.text);
  }
}

// The body shared by most rows. It reappears verbatim in the expected text, so a JSON body is
// neither parsed nor reformatted.
const std::string kBody = R"({"message":"x"})";

// The rows probe each range's edges: 199 and 299 bracket success, and 100 and 999 lie outside
// every named range. Among these rows only 401, 403, 422, 425, 429 and 502 to 504 get texts of
// their own. Neighbours such as 400, 402, 409, 500, 501 and 505 fall to the unexpected-response
// text with status and body.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, CheckStatusTest,
    ::testing::Values(
        StatusCase{200, kBody, true, kBody}, StatusCase{201, kBody, true, kBody},
        StatusCase{204, "", true, ""}, StatusCase{299, "  raw \n", true, "  raw \n"},
        StatusCase{199, kBody, false, "onverwachte API-respons (199): " + kBody},
        StatusCase{100, "", false, "onverwachte API-respons (100): "},
        StatusCase{300, kBody, false, "onverwachte API-respons (300): " + kBody},
        StatusCase{302, "", false, "onverwachte API-respons (302): "},
        StatusCase{400, kBody, false, "onverwachte API-respons (400): " + kBody},
        StatusCase{401, kBody, false, "ongeldig of verlopen token"},
        StatusCase{402, kBody, false, "onverwachte API-respons (402): " + kBody},
        StatusCase{403, "Forbidden!", false, "ongeldig of verlopen token"},
        StatusCase{404, "<html>nope</html>", false, "onverwachte API-respons (404): <html>nope</html>"},
        StatusCase{409, kBody, false, "onverwachte API-respons (409): " + kBody},
        StatusCase{422, kBody, false, "validatiefout: " + kBody},
        StatusCase{422, "", false, "validatiefout: "},
        StatusCase{425, kBody, false,
                   "netwerkfout: server verwerkt nog een eerdere poging \xE2\x80\x94 opnieuw proberen"},
        StatusCase{429, kBody, false, "netwerkfout: te veel verzoeken \xE2\x80\x94 later opnieuw proberen"},
        StatusCase{500, kBody, false, "onverwachte API-respons (500): " + kBody},
        StatusCase{501, kBody, false, "onverwachte API-respons (501): " + kBody},
        StatusCase{502, kBody, false, "netwerkfout: server tijdelijk niet bereikbaar (502)"},
        StatusCase{503, kBody, false, "netwerkfout: server tijdelijk niet bereikbaar (503)"},
        StatusCase{504, kBody, false, "netwerkfout: server tijdelijk niet bereikbaar (504)"},
        StatusCase{505, kBody, false, "onverwachte API-respons (505): " + kBody},
        StatusCase{999, "", false, "onverwachte API-respons (999): "}));

// Whole errors are compared here, not just texts: 401 and 403 give the same invalid_token error,
// and 422 carries the body.
TEST(CheckStatus, KindsAndCarriedValues) {
  EXPECT_EQ(check_status(401, "b").error(), ApiError::invalid_token());
  EXPECT_EQ(check_status(403, "b").error(), ApiError::invalid_token());
  EXPECT_EQ(check_status(422, "b").error(), ApiError::validation("b"));
  EXPECT_EQ(check_status(503, "b").error().kind(), ApiErrorKind::Network);
  const ApiError unexpected = check_status(404, " body ").error();
  EXPECT_EQ(unexpected.kind(), ApiErrorKind::UnexpectedResponse);
  EXPECT_EQ(unexpected.status(), 404);
  EXPECT_EQ(unexpected.text(), " body ");  // neither trimmed nor parsed
}

// The sizes count bytes, not characters, so each multi-byte sequence in these texts counts once
// per byte.
TEST(CheckStatus, RetryTextsHaveTheirByteLengths) {
  EXPECT_EQ(check_status(425, "").error().text().size(), 59U);
  EXPECT_EQ(check_status(429, "").error().text().size(), 44U);
}

struct MessageCase {
  ApiError error;
  std::string text;
};

// There is one entry per factory. refused("") shows that an empty carried text still keeps its
// prefix.
TEST(ApiErrorMessage, EveryKind) {
  const std::vector<MessageCase> cases = {
      {ApiError::not_logged_in(), "niet ingelogd \xE2\x80\x94 geen token in de keychain"},
      {ApiError::invalid_token(), "ongeldig of verlopen token"},
      {ApiError::invalid_credentials(), "ongeldige inloggegevens"},
      {ApiError::refused("nee"), "geweigerd: nee"},
      {ApiError::refused(""), "geweigerd: "},
      {ApiError::too_many_attempts(), "te veel pogingen \xE2\x80\x94 even wachten en opnieuw proberen"},
      {ApiError::validation("{\"a\":1}"), "validatiefout: {\"a\":1}"},
      {ApiError::network("kapot"), "netwerkfout: kapot"},
      {ApiError::unexpected_response(200, ""), "onverwachte API-respons (200): "},
      {ApiError::unexpected_response(500, "\"quoted\" {}"), "onverwachte API-respons (500): \"quoted\" {}"},
      {ApiError::keychain("Secret Service weg"), "keychain-fout: Secret Service weg"},
  };
  for (const MessageCase& c : cases) EXPECT_EQ(api_error_message(c.error), c.text);
}

TEST(ApiErrorMessage, FixedTextsHaveTheirByteLengths) {
  EXPECT_EQ(api_error_message(ApiError::not_logged_in()).size(), 43U);
  EXPECT_EQ(api_error_message(ApiError::invalid_token()).size(), 26U);
  EXPECT_EQ(api_error_message(ApiError::invalid_credentials()).size(), 23U);
  EXPECT_EQ(api_error_message(ApiError::too_many_attempts()).size(), 53U);
}

// The eight-byte literal keeps its embedded NUL and format-like characters, so the text must be
// neither cut at the NUL nor formatted. With 100000 bytes of x the message has 11 + 100000 =
// 100011 bytes, 11 being the prefix's length.
TEST(ApiErrorMessage, CarriedTextIsInsertedVerbatim) {
  const std::string odd = std::string("a\0b{}%s\n", 8);
  EXPECT_EQ(api_error_message(ApiError::validation(odd)), "validatiefout: " + odd);
  const std::string long_body(100'000, 'x');
  EXPECT_EQ(api_error_message(ApiError::refused(long_body)).size(), 11 + long_body.size());
}

// In the last case an empty outermost message with one empty cause still yields the prefix and one
// separator. A separator is written before each cause even when both parts are empty.
TEST(NetworkError, JoinsCausesOutermostFirst) {
  struct Case {
    http::TransportFailure failure;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"Timeout was reached", {}}, "netwerkfout: Timeout was reached"},
      {{"Couldn't connect to server", {"Failed to connect to 127.0.0.1 port 9", "Connection refused"}},
       "netwerkfout: Couldn't connect to server \xE2\x86\x92 Failed to connect to 127.0.0.1 port 9 "
       "\xE2\x86\x92 "
       "Connection refused"},
      {{"", {""}}, "netwerkfout:  \xE2\x86\x92 "},
  };
  for (const Case& c : cases) {
    const ApiError error = network_error(c.failure);
    EXPECT_EQ(error.kind(), ApiErrorKind::Network);
    EXPECT_EQ(api_error_message(error), c.text);
  }
}

// In these rows the fourth field of http::Reply is false for a body that was cut off. The status
// still decides the outcome, but the partial body is dropped: a 200 gives an empty value and the
// errors carry an empty text. Rows whose read completed show that the body goes through utf8_lossy
// on both the success and the error path.
TEST(ReadCheckedBody, StatusDecidesEvenWhenTheBodyReadFailed) {
  struct Case {
    http::Reply reply;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{200, {}, "{\"data\":[]}", true}, true, "{\"data\":[]}"},
      {{200, {}, "{\"data\":", false}, true, ""},
      {{500, {}, "partial", false}, false, "onverwachte API-respons (500): "},
      {{422, {}, "partial", false}, false, "validatiefout: "},
      {{401, {}, "", false}, false, "ongeldig of verlopen token"},
      {{404,
        {},
        "a\xFF"
        "b",
        true},
       false,
       "onverwachte API-respons (404): a\xEF\xBF\xBD"
       "b"},
      {{200, {}, "\xC3(", true}, true, "\xEF\xBF\xBD("},
  };
  for (const Case& c : cases) {
    const ApiResult<std::string> result = read_checked_body(c.reply);
    ASSERT_EQ(result.ok(), c.ok) << c.text;
    EXPECT_EQ(result.ok() ? result.value() : api_error_message(result.error()), c.text);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // The sequence every invalid subpart is replaced by, one copy per maximal invalid subpart.
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\x80", r},                          // lone continuation byte
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE2\x80", r},                      // truncated at the end: one replacement
      {"\xE2\x80x", r + "x"},               // truncated before an ASCII byte
      {"\xED\xA0\x80", r + r + r},          // surrogate: ED is valid, A0 is out of range
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
      {"\xFF\xFE", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // PrintToString puts the input's bytes, escaped, into the failure message, since the raw bytes
  // would not print readably.
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << ::testing::PrintToString(in);
}

}  // namespace
}  // namespace vark

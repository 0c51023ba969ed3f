#include "vark/origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vark {
namespace {

// A split succeeds even when the scheme or the rest is empty. Only a missing "://" gives nullopt,
// and "https:/x" shows that one slash is not enough.
TEST(SplitScheme, SplitsAtTheFirstSeparator) {
  struct Case {
    std::string url;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  const std::vector<Case> cases = {
      {"https://api.vark.nl/x", std::pair<std::string, std::string>{"https", "api.vark.nl/x"}},
      {"a://b://c", std::pair<std::string, std::string>{"a", "b://c"}},
      {"://host", std::pair<std::string, std::string>{"", "host"}},
      {"https://", std::pair<std::string, std::string>{"https", ""}},
      {"api.vark.nl", std::nullopt},
      {"https:/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto split = split_scheme(c.url);
    // ASSERT ends the loop body when presence differs, so neither optional is dereferenced while
    // empty.
    ASSERT_EQ(split.has_value(), c.parts.has_value()) << c.url;
    if (split) {
      EXPECT_EQ(split->scheme, c.parts->first) << c.url;
      EXPECT_EQ(split->rest, c.parts->second) << c.url;
    }
  }
}

struct OriginCase {
  std::string url;
  std::optional<std::string> origin;
};

class OriginOfTest : public ::testing::TestWithParam<OriginCase> {};

// The whole optional is compared, so a nullopt expectation fails on any value and the reverse.
TEST_P(OriginOfTest, DerivesSchemeAndHost) { EXPECT_EQ(origin_of(GetParam().url), GetParam().origin); }

INSTANTIATE_TEST_SUITE_P(
    Cases, OriginOfTest,
    ::testing::Values(OriginCase{"https://app.vark.nl", "https://app.vark.nl"},
                      OriginCase{"  https://app.vark.nl/time-entries/ \n", "https://app.vark.nl"},
                      OriginCase{"\t https://app.vark.nl/a/b///", "https://app.vark.nl"},
                      OriginCase{"app.vark.nl/time-entries", "https://app.vark.nl"},
                      OriginCase{"app.vark.nl", "https://app.vark.nl"}, OriginCase{"", std::nullopt},
                      OriginCase{" \t\r\n ", std::nullopt}, OriginCase{"///", std::nullopt},
                      OriginCase{"https:///path", std::nullopt}, OriginCase{"https:///", "https://https:"},
                      OriginCase{"https://", "https://https:"},
                      OriginCase{"http://localhost:5173/", "http://localhost:5173"},
                      OriginCase{"HTTPS://App.Vark.NL", "HTTPS://App.Vark.NL"},
                      OriginCase{"ftp://files.vark.nl", "ftp://files.vark.nl"},
                      OriginCase{"https://user:pw@vark.nl:8443/x", "https://user:pw@vark.nl:8443"},
                      OriginCase{"https://app.vark.nl?x=1", "https://app.vark.nl?x=1"},
                      // Unicode White_Space beyond ASCII: NBSP, ideographic space, line separator, NEL.
                      OriginCase{"\xC2\xA0https://app.vark.nl\xE3\x80\x80", "https://app.vark.nl"},
                      OriginCase{"\xE2\x80\xA8\xC2\x85https://app.vark.nl/\xE2\x80\x8A",
                                 "https://app.vark.nl"},
                      // Zero width space is not White_Space, so it stays part of the host.
                      OriginCase{"https://app.vark.nl\xE2\x80\x8B", "https://app.vark.nl\xE2\x80\x8B"},
                      // An invalid byte at the end is not white space and stays.
                      OriginCase{"https://app.vark.nl\xFF", "https://app.vark.nl\xFF"},
                      OriginCase{" https://a b/ ", "https://a b"}));

// An origin already in this form comes back unchanged, so applying origin_of twice gives the same
// result.
TEST(OriginOf, GivesAnOriginValueBack) {
  for (const std::string origin : {"https://app.vark.nl", "http://127.0.0.1:8080", "x://y"}) {
    EXPECT_EQ(origin_of(origin), origin);
  }
}

TEST(SpaOrigin, DropsALowerCaseApiPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.vark.nl", "https://vark.nl"},
      {"https://api.vark.nl/v1///", "https://vark.nl"},
      {"api.vark.nl", "https://vark.nl"},
      {"https://API.vark.nl", "https://API.vark.nl"},
      {"https://Api.vark.nl", "https://Api.vark.nl"},
      {"https://api.", "https://"},
      {"https://api", "https://api"},
      {"https://apix.vark.nl", "https://apix.vark.nl"},
      {"http://api.localhost:8000/", "http://localhost:8000"},
      {" https://api.vark.nl", " https://vark.nl"},
      {"https://api.vark.nl ", "https://vark.nl "},
      {"", "https://"},
      {"///", "https://"},
  };
  for (const auto& [base, origin] : cases) EXPECT_EQ(spa_origin(base), origin) << base;
}

struct MintCase {
  std::string base_url;
  std::string login_origin;
  std::vector<std::string> origins;
};

class TokenMintOriginsTest : public ::testing::TestWithParam<MintCase> {};

// Beyond the exact list, each case checks that the list is non-empty and that the set and the list
// have the same size, which means no duplicates.
TEST_P(TokenMintOriginsTest, OrdersCandidatesWithoutDuplicates) {
  const MintCase& c = GetParam();
  const std::vector<std::string> origins = token_mint_origins(c.base_url, c.login_origin);
  EXPECT_EQ(origins, c.origins);
  EXPECT_FALSE(origins.empty());
  EXPECT_EQ(std::set<std::string>(origins.begin(), origins.end()).size(), origins.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenMintOriginsTest,
    ::testing::Values(
        MintCase{
            "https://api.vark.nl",
            "https://web.example.com",
            {"https://web.example.com", "https://app.vark.nl", "https://vark.nl", "https://api.vark.nl"}},
        MintCase{"https://api.vark.nl/",
                 "https://vark.nl",
                 {"https://vark.nl", "https://app.vark.nl", "https://api.vark.nl"}},
        MintCase{"https://api.vark.nl",
                 "https://app.vark.nl",
                 {"https://app.vark.nl", "https://vark.nl", "https://api.vark.nl"}},
        MintCase{
            "https://api.vark.nl", "", {"https://app.vark.nl", "https://vark.nl", "https://api.vark.nl"}},
        MintCase{
            "https://api.vark.nl", "  ", {"https://app.vark.nl", "https://vark.nl", "https://api.vark.nl"}},
        MintCase{"https://api.vark.nl",
                 " https://app.vark.nl/ ",
                 {"https://app.vark.nl", "https://vark.nl", "https://api.vark.nl"}},
        MintCase{"http://127.0.0.1:8080", "http://127.0.0.1:8080", {"http://127.0.0.1:8080"}},
        MintCase{"http://127.0.0.1:8080",
                 "http://localhost:5173",
                 {"http://localhost:5173", "http://127.0.0.1:8080"}},
        MintCase{"vark.nl/api", "", {"https://vark.nl"}},
        MintCase{"https://API.vark.nl", "", {"https://API.vark.nl"}},
        MintCase{"https://api.", "", {"https://app.", "https://", "https://api."}}));

TEST(TokenMintOrigins, SpaOriginOfTheSameBaseComesFirst) {
  const std::string base = "https://api.vark.nl";
  EXPECT_EQ(token_mint_origins(base, spa_origin(base)),
            (std::vector<std::string>{"https://vark.nl", "https://app.vark.nl", "https://api.vark.nl"}));
}

}  // namespace
}  // namespace vark

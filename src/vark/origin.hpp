// The Origin values of the cookie session. The service only treats a request
// as part of a browser-style session when its Origin is on its list of
// stateful domains, so these rules derive the values the sign-in sends and the
// ordered guesses the token mint tries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vark {

struct SchemeAndRest {
  std::string_view scheme;
  std::string_view rest;
  friend bool operator==(const SchemeAndRest&, const SchemeAndRest&) = default;
};

// Splits at the first "://"; none when the text holds no "://". The views
// point into `url`.
std::optional<SchemeAndRest> split_scheme(std::string_view url);

// scheme "://" host of a web-app URL; white space around it and trailing "/"
// are ignored, a missing scheme counts as "https". None for an empty host.
std::optional<std::string> origin_of(std::string_view url);

// The web app's Origin guessed from the API base URL: the host without a
// leading "api.". Always gives a value, also a degenerate one.
std::string spa_origin(std::string_view base_url);

// The Origin values the token mint tries, in order, without duplicates; never
// empty. `login_origin` is the Origin the sign-in used.
std::vector<std::string> token_mint_origins(std::string_view base_url, std::string_view login_origin);

}  // namespace vark

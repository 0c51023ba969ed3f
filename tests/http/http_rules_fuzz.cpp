// Any text through the Origin rules, the XSRF cookie lookup and the lossy
// UTF-8 reading: never a crash, and the results keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vark/api_error.hpp"
#include "vark/clients.hpp"
#include "vark/origin.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool valid_utf8(std::string_view s) { return vark::utf8_lossy(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string lossy = vark::utf8_lossy(input);
  require(valid_utf8(lossy));
  require(lossy.size() <= input.size() * 3);

  if (const auto origin = vark::origin_of(input)) {
    require(origin->find("://") != std::string::npos);
    require(!origin->ends_with("://"));
  }
  require(vark::spa_origin(input).find("://") != std::string::npos);

  // The first half as base URL, the rest as the sign-in's Origin.
  const std::string_view base = input.substr(0, size / 2);
  const std::vector<std::string> origins = vark::token_mint_origins(base, input.substr(size / 2));
  require(!origins.empty() && origins.size() <= 4);
  require(std::set<std::string>(origins.begin(), origins.end()).size() == origins.size());

  // Lines as Set-Cookie values.
  std::vector<std::string> cookies;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = input.find('\n', start);
    cookies.emplace_back(
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (const auto token = vark::xsrf_token_from_set_cookies(cookies)) require(valid_utf8(*token));

  const std::uint16_t status = size >= 2 ? static_cast<std::uint16_t>(data[0] | (data[1] << 8)) : 200;
  (void)vark::api_error_message(
      vark::read_checked_body(vark::http::Reply{status, {}, std::string(input), size % 2 == 0}).ok()
          ? vark::ApiError::network("")
          : vark::read_checked_body(vark::http::Reply{status, {}, std::string(input), true}).error());
  return 0;
}

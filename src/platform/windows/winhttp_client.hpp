// WinHTTP behind the core's HTTP interface. Each client owns one WinHTTP
// session (for a session client also its cookie jar, which WinHTTP keeps per
// session and in memory only) and serves one request at a time. The proxy is
// the system's (automatic proxy, as the Internet Settings say); TLS is
// SChannel with the Windows root store; redirects come back as replies.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vark/http.hpp"

namespace vark::win {

class WinHttpClientFactory final : public http::ClientFactory {
 public:
  WinHttpClientFactory() = default;
  // Tests only: every client's time limit becomes `timeout_override`, so the
  // time-limit path can be exercised without waiting 30 s.
  explicit WinHttpClientFactory(std::optional<std::chrono::milliseconds> timeout_override)
      : timeout_override_(timeout_override) {}

  Result<std::unique_ptr<http::Client>, std::string> build(const http::ClientSettings& settings) override;

 private:
  std::optional<std::chrono::milliseconds> timeout_override_;
};

// The description of a WinHTTP failure status, e.g. "the operation timed out".
std::string winhttp_error_text(unsigned long status);

}  // namespace vark::win

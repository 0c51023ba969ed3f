// The sign-in requests on a cookie session: the XSRF cookie and the password
// step, and the second-factor step of a login that waits for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vark/api_error.hpp"
#include "vark/http.hpp"
#include "vark/result.hpp"

namespace vark {

// A login that waits for its second factor. Its session client carries the
// session and XSRF cookies, so a flow has exactly one holder at a time and is
// moved, never copied.
struct AuthFlow {
  // Without trailing "/"; the base of every later URL of this sign-in.
  std::string base_url;
  // The Origin header of the session requests; the mint's first candidate.
  std::string origin;
  // The newest XSRF token received, percent-decoded; "" when none came.
  std::string xsrf_token;
  std::unique_ptr<http::Client> client;

  AuthFlow() = default;
  AuthFlow(std::string base_url, std::string origin, std::string xsrf_token,
           std::unique_ptr<http::Client> client)
      : base_url(std::move(base_url)),
        origin(std::move(origin)),
        xsrf_token(std::move(xsrf_token)),
        client(std::move(client)) {}
  AuthFlow(AuthFlow&&) noexcept = default;
  AuthFlow& operator=(AuthFlow&&) noexcept = default;
  AuthFlow(const AuthFlow&) = delete;
  AuthFlow& operator=(const AuthFlow&) = delete;
};

struct LoginStep {
  AuthFlow flow;
  bool requires_2fa = false;
};

// The XSRF cookie and the password step. Stores nothing; on failure the
// session is discarded. The e-mail and password go only into the request body.
ApiResult<LoginStep> begin_login(http::ClientFactory& factory, std::string_view base_url,
                                 std::string_view app_url, const std::string& email,
                                 const std::string& password);

// The second-factor step on the flow's session. Whatever the outcome, the
// flow afterwards holds the newest XSRF token; a transport failure leaves it
// unchanged.
ApiResult<Unit> submit_second_factor(AuthFlow& flow, const std::string& code, bool remember_device);

}  // namespace vark

// The one error type of every service call, with the Dutch texts the page
// recognises, and the reply checks the token-authorised requests share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vark/http.hpp"
#include "vark/result.hpp"

namespace vark {

enum class ApiErrorKind : std::uint8_t {
  NotLoggedIn,
  InvalidToken,
  InvalidCredentials,
  Refused,
  TooManyAttempts,
  Validation,
  Network,
  UnexpectedResponse,
  Keychain,
};

class ApiError {
 public:
  static ApiError not_logged_in() { return ApiError(ApiErrorKind::NotLoggedIn); }
  static ApiError invalid_token() { return ApiError(ApiErrorKind::InvalidToken); }
  static ApiError invalid_credentials() { return ApiError(ApiErrorKind::InvalidCredentials); }
  static ApiError refused(std::string body) { return ApiError(ApiErrorKind::Refused, std::move(body)); }
  static ApiError too_many_attempts() { return ApiError(ApiErrorKind::TooManyAttempts); }
  static ApiError validation(std::string body) { return ApiError(ApiErrorKind::Validation, std::move(body)); }
  static ApiError network(std::string description) {
    return ApiError(ApiErrorKind::Network, std::move(description));
  }
  static ApiError unexpected_response(std::uint16_t status, std::string body) {
    return ApiError(ApiErrorKind::UnexpectedResponse, std::move(body), status);
  }
  static ApiError keychain(std::string store_text) {
    return ApiError(ApiErrorKind::Keychain, std::move(store_text));
  }

  [[nodiscard]] ApiErrorKind kind() const noexcept { return kind_; }
  // The carried text: body, description or store text; empty for the kinds
  // that carry nothing.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // Only meaningful for UnexpectedResponse.
  [[nodiscard]] std::uint16_t status() const noexcept { return status_; }

  friend bool operator==(const ApiError&, const ApiError&) = default;

 private:
  explicit ApiError(ApiErrorKind kind, std::string text = {}, std::uint16_t status = 0)
      : kind_(kind), text_(std::move(text)), status_(status) {}

  ApiErrorKind kind_;
  std::string text_;
  std::uint16_t status_;
};

template <class T>
using ApiResult = Result<T, ApiError>;

// The error's display text, the contract with the page.
std::string api_error_message(const ApiError& error);

// Maps a token-authorised reply's status onto success (the body) or an error.
ApiResult<std::string> check_status(std::uint16_t status, std::string body);

// A transport failure as a Network error: the description and its causes,
// outermost first, joined by " → ".
ApiError network_error(http::TransportFailure failure);

// Takes the status first, then the body as UTF-8 (invalid sequences become
// U+FFFD; a failed read counts as the empty text), then applies check_status.
ApiResult<std::string> read_checked_body(http::Reply reply);

// Replaces every invalid UTF-8 sequence by U+FFFD (maximal subparts, as the
// WHATWG decoder and most UTF-8 lossy conversions do).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vark

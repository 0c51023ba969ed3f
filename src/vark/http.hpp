// The portable HTTP interface of the service client. The platform layer
// implements ClientFactory (libcurl on Linux, WinHTTP on Windows); tests use
// the same implementation against a fake service on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vark/result.hpp"

namespace vark::http {

enum class Method : std::uint8_t { Get, Post };

struct Header {
  std::string name;
  std::string value;
  // A sensitive header's value is never logged and never part of an error text.
  bool sensitive = false;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Method method = Method::Get;
  // Absolute URL without query; the query pairs are appended in order,
  // form-encoded.
  std::string url;
  QueryPairs query;
  // Sent after the client's own User-Agent and default headers, in this order.
  std::vector<Header> headers;
  std::optional<std::string> body;
  // When set, the reply's body goes to this, piece by piece as it arrives,
  // instead of into Reply::body: the final status, the announced length (if
  // any) and the piece. Returning false ends the transfer as a failure.
  std::function<bool(std::uint16_t status, std::optional<std::uint64_t> content_length,
                     std::string_view piece)>
      on_body;
};

// The request's URL with its query pairs appended in order,
// application/x-www-form-urlencoded as browsers serialise them (a colon
// travels as %3A, a space as +).
std::string url_with_query(const Request& request);

// A request that got no reply: the client's own description first, then the
// underlying causes, the direct cause first.
struct TransportFailure {
  std::string description;
  std::vector<std::string> causes;
};

// The most one reply's body may hold in memory, in both clients. Far above
// any real reply of the service (a page of tens of millions of values is
// some 50 MiB) and far below what would starve the machine: a client that
// receives more ends the transfer and fails with kReplyTooLargeText, so a
// hostile or broken server cannot make the app hold gigabytes. A body handed
// to Request::on_body piece by piece is not held, and its receiver sets its
// own limit.
inline constexpr std::uint64_t kMaxReplyBodyBytes = std::uint64_t{64} << 20;
inline constexpr std::string_view kReplyTooLargeText =
    "antwoord groter dan 64 MiB \xE2\x80\x94 ontvangst afgebroken";

struct Reply {
  std::uint16_t status = 0;
  // Every Set-Cookie header value, raw bytes, in the order the reply carries them.
  std::vector<std::string> set_cookies;
  // The raw body bytes as far as they arrived.
  std::string body;
  // False when reading the body failed after the status had arrived.
  bool body_complete = true;
};

using SendResult = Result<Reply, TransportFailure>;

class Client {
 public:
  virtual ~Client() = default;
  // Blocking; bounded by the client's total time limit, which covers the body.
  virtual SendResult send(const Request& request) = 0;
};

struct ClientSettings {
  std::string user_agent;
  std::vector<Header> default_headers;
  std::chrono::milliseconds timeout{30'000};
  bool cookie_jar = false;
};

class ClientFactory {
 public:
  virtual ~ClientFactory() = default;
  // Fails only when the HTTP stack itself cannot be set up; the text is the
  // stack's own description.
  virtual Result<std::unique_ptr<Client>, std::string> build(const ClientSettings& settings) = 0;
};

}  // namespace vark::http

// libcurl behind the core's HTTP interface. Each client owns one transfer
// handle (and, for a session client, its in-memory cookie jar) and serves one
// request at a time; TLS is verified against the system store, the proxy for
// each request is the one GLib's resolver names for its URL (the desktop's
// settings; system_proxy.hpp; the lookup counts against the request's time
// limit), and redirects come back as replies. A reply is what the server
// sent in time: a failure after a proxy's CONNECT answer, or a body that the
// limit cut off, is a transport failure. A body
// held in memory is bounded by http::kMaxReplyBodyBytes. libcurl itself is opened when the first client is
// built (each command builds its own when it runs); building a factory does not touch it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vark/http.hpp"

namespace vark::platform {

class CurlLibrary;

class CurlClientFactory final : public http::ClientFactory {
 public:
  CurlClientFactory();
  // Tests only: every client's time limit becomes `timeout_override`, so the
  // time-limit path can be exercised without waiting 30 s.
  explicit CurlClientFactory(std::optional<std::chrono::milliseconds> timeout_override);
  // Tests only: servers are verified against the CA certificate(s) in this
  // PEM file, so a loopback HTTPS server can use a throw-away CA.
  struct TestTrust {
    std::string ca_file;
  };
  explicit CurlClientFactory(TestTrust trust);
  // Tests only: clients call into this library instead of the process's
  // libcurl, e.g. one whose name does not exist.
  explicit CurlClientFactory(CurlLibrary& library);

  Result<std::unique_ptr<http::Client>, std::string> build(const http::ClientSettings& settings) override;

 private:
  CurlLibrary& library_;
  std::optional<std::chrono::milliseconds> timeout_override_;
  std::string ca_file_;
};

}  // namespace vark::platform

// WinHTTP's TLS under wine (SChannel over GnuTLS, with wine's root store),
// against an HTTPS server on the host whose authority is made anew for every
// run (with-tls-server.sh): the client must refuse it. Wine's chain engine
// trusts only the host's own authorities and leaves out what is added to the
// prefix's Root stores, so the accepting side cannot be shown here.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <string>

#include "platform/windows/winhttp_client.hpp"
#include "vark/api_error.hpp"
#include "vark/clients.hpp"

namespace vark {
namespace {

struct Handle {
  explicit Handle(HINTERNET h) : h(h) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET h;
};

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("VARK_TLS_URL");
    ASSERT_NE(url, nullptr) << "run under with-tls-server.sh";
    url_ = url;
    port_ = static_cast<INTERNET_PORT>(std::stoi(url_.substr(url_.rfind(':') + 1)));
  }
  std::string url_;
  INTERNET_PORT port_ = 0;
};

// The server itself works over TLS: a request that waives the authority
// check (which the app never does) gets its reply, so a refusal below is
// the trust decision and not a broken handshake.
TEST_F(Tls, TheServerAnswersWhenItsAuthorityIsWaived) {
  Handle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
  Handle connection(WinHttpConnect(session.h, L"localhost", port_, 0));
  Handle request(WinHttpOpenRequest(connection.h, L"GET", L"/hello", nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  ASSERT_NE(request.h, nullptr);
  DWORD waive = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ASSERT_TRUE(WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &waive, sizeof waive));
  ASSERT_TRUE(WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0))
      << GetLastError();
  ASSERT_TRUE(WinHttpReceiveResponse(request.h, nullptr)) << GetLastError();
  char body[64] = {};
  DWORD read = 0;
  ASSERT_TRUE(WinHttpReadData(request.h, body, sizeof body - 1, &read));
  EXPECT_EQ(std::string(body, read), "tls ok: /hello");
}

TEST_F(Tls, AServerFromAnUnknownAuthorityIsRefused) {
  win::WinHttpClientFactory factory;
  for (auto build : {build_api_client, build_session_client}) {
    auto client = build(factory);
    ASSERT_TRUE(client.ok());
    http::Request request;
    request.url = url_ + "/hello";
    const auto reply = (*client)->send(request);
    ASSERT_FALSE(reply.ok()) << "a server from an unknown authority was accepted";
    EXPECT_EQ(reply.error().description, "the secure (TLS) connection to the server failed");
    const std::string text = api_error_message(network_error(reply.error()));
    EXPECT_NE(text.find("WinHttpSendRequest to localhost:" + std::to_string(port_) +
                        " failed with ERROR_WINHTTP_SECURE_"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace vark

#include "platform/linux/http/curl_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/http/curl_library.hpp"
#include "platform/linux/http/system_proxy.hpp"

namespace vark::platform {

namespace {

struct EasyDeleter {
  const CurlApi* api = nullptr;
  void operator()(CURL* handle) const noexcept { api->easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Owns a header list; curl_slist_append hands back a new head (or null on
// allocation failure, leaving the old list intact).
class HeaderList {
 public:
  explicit HeaderList(const CurlApi& api) : api_(api) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { api_.slist_free_all(list_); }

  bool append(const std::string& line) {
    curl_slist* grown = api_.slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  [[nodiscard]] curl_slist* get() const { return list_; }

 private:
  const CurlApi& api_;
  curl_slist* list_ = nullptr;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Control characters other than tab would let a value end the header early
// and smuggle in another one.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

// A header line as curl wants it: "Name;" sends the header with an empty value
// ("Name:" would remove it instead).
std::string header_line(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) {
    line.push_back(';');
  } else {
    line.append(": ").append(value);
  }
  return line;
}

struct Exchange {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  const http::Request* request = nullptr;
  std::string body;
  std::vector<std::string> set_cookies;
  // True once the blank line after a final (non-1xx) status's headers arrived.
  bool headers_done = false;
  bool in_final_headers = false;
  // How often libcurl was about to send the request in this transfer.
  int sends = 0;
  bool resend_refused = false;
  // The body passed http::kMaxReplyBodyBytes (announced or received).
  bool too_large = false;
};

// libcurl sends a request a second time, on a fresh connection, when a
// reused connection turns out to be closed before any reply byte came. The
// server may well have received and acted on the first one (a password, a
// token mint, a booking), so the transfer fails instead, as it does when a
// fresh connection closes without a reply.
int on_before_send(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(user);
  if (++exchange->sends > 1) {
    exchange->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t total = size * count;
  if (exchange->request->on_body) {
    long status = 0;
    exchange->api->easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    exchange->api->easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    const bool go_on = exchange->request->on_body(static_cast<std::uint16_t>(status), announced,
                                                  std::string_view(data, total));
    return go_on ? total : 0;
  }
  curl_off_t announced = -1;
  exchange->api->easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (static_cast<std::uint64_t>(std::max<curl_off_t>(announced, 0)) > http::kMaxReplyBodyBytes ||
      exchange->body.size() + total > http::kMaxReplyBodyBytes) {
    exchange->too_large = true;
    return 0;  // ends the transfer
  }
  exchange->body.append(data, total);
  return total;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx reply's headers do not count.
    exchange->set_cookies.clear();
    exchange->headers_done = false;
    const std::size_t sp = line.find(' ');
    exchange->in_final_headers =
        !(sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1');
    return total;
  }
  if (line.empty()) {
    if (exchange->in_final_headers) exchange->headers_done = true;
    return total;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  if (!iequals(line.substr(0, colon), "set-cookie")) return total;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  exchange->set_cookies.emplace_back(value);
  return total;
}

// `performed`: the OS error number belongs to the last transfer, so it only
// describes this failure when a transfer was attempted.
http::TransportFailure failure_of(const CurlApi& api, CURL* handle, CURLcode code, const char* error_buffer,
                                  bool performed) {
  http::TransportFailure failure;
  failure.description = api.easy_strerror(code);
  if (error_buffer[0] != '\0' && failure.description != error_buffer)
    failure.causes.emplace_back(error_buffer);
  long os_errno = 0;
  if (performed && api.easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    failure.causes.push_back(std::system_category().message(static_cast<int>(os_errno)));
  }
  return failure;
}

http::TransportFailure build_failure(std::string description) {
  return http::TransportFailure{std::move(description), {}};
}

// Each command builds its client when it runs, so the library opens with the
// first command that talks to a service, never at start-up.
class CurlClient final : public http::Client {
 public:
  CurlClient(CurlLibrary& library, http::ClientSettings settings, std::string ca_file)
      : library_(library), settings_(std::move(settings)), ca_file_(std::move(ca_file)) {}

  // Opens the library and sets up the transfer handle: what building a client
  // means; a failure here is the client that cannot be built. Only the
  // factory calls it, once, before the client is handed out.
  Result<Unit, std::string> prepare() {
    auto loaded = library_.api();
    if (!loaded) return make_err(std::move(loaded).error());
    const CurlApi& api = *loaded.value();

    EasyHandle handle(api.easy_init(), EasyDeleter{&api});
    if (!handle) return make_err(std::string("libcurl could not create a transfer handle"));
    CURL* h = handle.get();
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode result) {
      if (rc == CURLE_OK) rc = result;
    };
    set(api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Signals cannot be used for time limits in a multi-threaded process.
    set(api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    // A proxy's answer to CONNECT is not the server's reply: its status and
    // headers must not be taken for the request's.
    set(api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(api.easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_before_send));
    // The jar lives in the handle's memory only; no file is read or written.
    if (settings_.cookie_jar) set(api.easy_setopt(h, CURLOPT_COOKIEFILE, ""));
    if (!ca_file_.empty()) set(api.easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str()));
    if (rc != CURLE_OK) return make_err(std::string(api.easy_strerror(rc)));
    api_ = &api;
    handle_ = std::move(handle);
    return Unit{};
  }

  http::SendResult send(const http::Request& request) override {
    // One limit for the whole request, the proxy lookup included.
    const auto deadline = std::chrono::steady_clock::now() + settings_.timeout;
    const CurlApi& api = *api_;
    CURL* h = handle_.get();

    HeaderList headers(api);
    bool has_accept = false;
    bool has_content_type = false;
    bool ok = headers.append(header_line("User-Agent", settings_.user_agent));
    const auto add = [&](const http::Header& header) -> std::optional<http::TransportFailure> {
      if (!is_valid_header_name(header.name)) return build_failure("invalid HTTP header name");
      if (!is_valid_header_value(header.value)) {
        return build_failure("invalid value for HTTP header " + header.name);
      }
      if (iequals(header.name, "Accept")) has_accept = true;
      if (iequals(header.name, "Content-Type")) has_content_type = true;
      ok = ok && headers.append(header_line(header.name, header.value));
      return std::nullopt;
    };
    for (const http::Header& header : settings_.default_headers) {
      if (auto failure = add(header)) return make_err(std::move(*failure));
    }
    for (const http::Header& header : request.headers) {
      if (auto failure = add(header)) return make_err(std::move(*failure));
    }
    // Without these curl would add "Accept: */*", a form content type for a
    // body and "Expect: 100-continue" for larger bodies.
    if (!has_accept) ok = ok && headers.append("Accept:");
    if (!has_content_type && request.body) ok = ok && headers.append("Content-Type:");
    ok = ok && headers.append("Expect:");
    if (!ok) return make_err(build_failure("out of memory"));

    const std::string url = http::url_with_query(request);
    Exchange exchange;
    exchange.api = &api;
    exchange.handle = h;
    exchange.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};

    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode result) {
      if (rc == CURLE_OK) rc = result;
    };
    // Every option that points into this frame is set anew for each request;
    // the fixed ones were set when the client was built.
    set(api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
    set(api.easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(api.easy_setopt(h, CURLOPT_WRITEDATA, &exchange));
    set(api.easy_setopt(h, CURLOPT_HEADERDATA, &exchange));
    set(api.easy_setopt(h, CURLOPT_PREREQDATA, &exchange));
    if (request.method == http::Method::Post) {
      const std::string& body = request.body ? *request.body : empty_body_;
      set(api.easy_setopt(h, CURLOPT_POST, 1L));
      set(api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
      set(api.easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
    } else {
      set(api.easy_setopt(h, CURLOPT_HTTPGET, 1L));
    }
    // The resolver's answer is complete (its own exceptions applied): libcurl
    // must neither add a proxy from the environment nor skip one for no_proxy.
    // Without an answer libcurl reads the environment as before.
    auto looked_up = system_proxy_for(url, deadline);
    if (!looked_up) {
      return make_err(http::TransportFailure{api.easy_strerror(CURLE_OPERATION_TIMEDOUT),
                                             {"the desktop's proxy settings gave no answer in time"}});
    }
    const std::optional<std::string>& proxy = *looked_up;
    set(api.easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr));
    set(api.easy_setopt(h, CURLOPT_NOPROXY, proxy ? "" : nullptr));
    // libcurl gets what the lookup left of the limit (0 would mean none).
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    set(api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1))));
    if (rc != CURLE_OK) return make_err(failure_of(api, h, rc, error_buffer, false));

    const CURLcode result = api.easy_perform(h);
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Drop the pointers into this frame before it ends.
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    api.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    api.easy_setopt(h, CURLOPT_PREREQDATA, nullptr);

    if (exchange.resend_refused) {
      return make_err(
          http::TransportFailure{api.easy_strerror(CURLE_GOT_NOTHING), {"Empty reply from server"}});
    }
    if (exchange.too_large) return make_err(build_failure(std::string(http::kReplyTooLargeText)));
    // A reply is one whose status and headers came from the server: not a
    // proxy's "200 Connection established" before the TLS handshake with
    // the server failed (status 0), and not one whose body the time limit
    // cut off, which is as late as no reply at all.
    if (result != CURLE_OK && (!exchange.headers_done || status == 0 || result == CURLE_OPERATION_TIMEDOUT))
      return make_err(failure_of(api, h, result, error_buffer, true));
    http::Reply reply;
    reply.status = static_cast<std::uint16_t>(status);
    reply.set_cookies = std::move(exchange.set_cookies);
    reply.body = std::move(exchange.body);
    reply.body_complete = result == CURLE_OK;
    return reply;
  }

 private:
  CurlLibrary& library_;
  const CurlApi* api_ = nullptr;  // set with the handle
  http::ClientSettings settings_;
  const std::string ca_file_;
  EasyHandle handle_{nullptr, EasyDeleter{}};
  const std::string empty_body_;
};

}  // namespace

CurlClientFactory::CurlClientFactory() : CurlClientFactory(std::nullopt) {}

CurlClientFactory::CurlClientFactory(std::optional<std::chrono::milliseconds> timeout_override)
    : library_(process_curl_library()), timeout_override_(timeout_override) {}

CurlClientFactory::CurlClientFactory(TestTrust trust)
    : library_(process_curl_library()), ca_file_(std::move(trust.ca_file)) {}

CurlClientFactory::CurlClientFactory(CurlLibrary& library) : library_(library) {}

// The factory touches nothing of libcurl; the first client built opens it.
Result<std::unique_ptr<http::Client>, std::string> CurlClientFactory::build(
    const http::ClientSettings& settings) {
  http::ClientSettings effective = settings;
  if (timeout_override_) effective.timeout = *timeout_override_;
  auto client = std::make_unique<CurlClient>(library_, std::move(effective), ca_file_);
  if (auto prepared = client->prepare(); !prepared) return make_err(std::move(prepared).error());
  return std::unique_ptr<http::Client>(std::move(client));
}

}  // namespace vark::platform

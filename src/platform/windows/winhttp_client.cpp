/*
 * Implements the core's HTTP client over WinHTTP: the factory opens one session per client, and
 * send runs one request synchronously on it. send validates and assembles the header block, splits
 * the URL, opens connection and request handles, then sends, waits for the reply and reads the
 * body in 16 KiB chunks, each blocking step limited to what is left of one deadline. Failures come
 * back as TransportFailure values with a plain description and a cause naming the call, host, port
 * and status.
 */
#include "platform/windows/winhttp_client.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

namespace vark::win {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a WinHTTP handle when its unique_ptr goes, so session, connection and request handles are
// released on every early return in send.
struct InternetDeleter {
  void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetDeleter>;

// Header-name characters: ASCII letters, digits and the listed symbols; anything else, including
// space, colon and bytes above 0x7F, is rejected.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
  // An empty name is invalid too, since all_of alone would accept it.
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

// Control characters other than tab would let a value end the header early
// and smuggle in another one.
bool is_valid_header_value(std::string_view value) {
  // DEL is rejected as well; bytes 0x80 and above pass through.
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// Header texts cross WinHTTP as UTF-16 in the system code page, both ways;
// the service's headers are ASCII, where every code page agrees.
std::wstring header_units(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The first call only measures the converted length; a failed measure (0) yields an empty string
  // rather than a negative size.
  const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), size);
  return out;
}

std::string header_bytes(std::wstring_view units) {
  if (units.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int>(units.size()), out.data(), size, nullptr,
                        nullptr);
  return out;
}

// Symbolic names for the statuses failure reports by name; nullptr for any other status, which
// then shows as a bare number.
const char* status_name(DWORD status) {
  switch (status) {
    case ERROR_WINHTTP_TIMEOUT:
      return "ERROR_WINHTTP_TIMEOUT";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "ERROR_WINHTTP_CANNOT_CONNECT";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "ERROR_WINHTTP_CONNECTION_ERROR";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "ERROR_WINHTTP_SECURE_FAILURE";
    case ERROR_WINHTTP_INVALID_URL:
      return "ERROR_WINHTTP_INVALID_URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "ERROR_WINHTTP_UNRECOGNIZED_SCHEME";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "ERROR_WINHTTP_OPERATION_CANCELLED";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_CN_INVALID";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "ERROR_WINHTTP_SECURE_INVALID_CA";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "ERROR_WINHTTP_SECURE_CERT_REVOKED";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
    default:
      return nullptr;
  }
}

// What failed, which call failed, and where: "could not connect to the
// server" -> "WinHttpSendRequest to 127.0.0.1:8080 failed with
// ERROR_WINHTTP_CANNOT_CONNECT (12029)". Never the query or a header value.
http::TransportFailure failure(const char* call, DWORD status, std::string_view where) {
  http::TransportFailure f;
  // The description is the plain text from winhttp_error_text; causes gets exactly one entry with
  // the technical detail.
  f.description = winhttp_error_text(status);
  std::string cause = std::string(call);
  if (!where.empty()) cause.append(" to ").append(where);
  cause += " failed with ";
  // For example 12002 gives "ERROR_WINHTTP_TIMEOUT (12002)", while an unknown status 5 gives
  // "error 5".
  if (const char* name = status_name(status)) {
    cause.append(name).append(" (").append(std::to_string(status)).append(")");
  } else {
    cause += "error " + std::to_string(status);
  }
  f.causes.push_back(std::move(cause));
  return f;
}

// For failures found before any WinHTTP call, such as a bad header or URL: description only, no
// causes.
http::TransportFailure build_failure(std::string description) {
  return http::TransportFailure{std::move(description), {}};
}

// Owns its session handle; each send opens its own connection and request handles on it and closes
// them before returning.
class WinHttpClient final : public http::Client {
 public:
  WinHttpClient(InternetHandle session, http::ClientSettings settings)
      : session_(std::move(session)), settings_(std::move(settings)) {}

  http::SendResult send(const http::Request& request) override {
    // The deadline is fixed once here; limit_next_step measures every later step against it.
    const Clock::time_point deadline = Clock::now() + settings_.timeout;

    // The header block: User-Agent first, then the client's default headers,
    // then the request's, in this order. WinHTTP adds Host, Content-Length,
    // Connection and the jar's Cookie itself.
    std::string block = "User-Agent: " + settings_.user_agent + "\r\n";
    // Default headers come before the request's, so a request header with the same name follows
    // the default one in the block.
    const std::array<const std::vector<http::Header>*, 2> lists = {&settings_.default_headers,
                                                                   &request.headers};
    for (const std::vector<http::Header>* list : lists) {
      for (const http::Header& header : *list) {
        // Validation runs while building, so the first bad header ends send before any network
        // call.
        if (!is_valid_header_name(header.name)) return make_err(build_failure("invalid HTTP header name"));
        if (!is_valid_header_value(header.value) || !is_valid_header_value(header.name))
          return make_err(build_failure("invalid value for HTTP header " + header.name));
        block.append(header.name).append(": ").append(header.value).append("\r\n");
      }
    }
    if (!is_valid_header_value(settings_.user_agent)) return make_err(build_failure("invalid User-Agent"));

    // The query is merged into the URL before conversion; a URL that is not valid UTF-8, or is
    // empty, stops here.
    const auto url = to_utf16(http::url_with_query(request));
    if (!url || url->empty()) return make_err(build_failure("invalid URL: not UTF-8 text"));
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 makes WinHttpCrackUrl return pointers into url plus lengths for these parts
    // instead of copying them; they stay valid while url lives.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url->c_str(), static_cast<DWORD>(url->size()), 0, &parts))
      return make_err(failure("WinHttpCrackUrl", GetLastError(), ""));
    // Only http and https go on; any other scheme WinHTTP understands is reported as unrecognized.
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return make_err(failure("WinHttpCrackUrl", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, ""));
    if (parts.dwHostNameLength == 0)
      return make_err(failure("WinHttpCrackUrl", ERROR_WINHTTP_INVALID_URL, ""));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty() || target.front() != L'/') target.insert(target.begin(), L'/');
    const std::string where = to_utf8_lossy(host) + ":" + std::to_string(parts.nPort);

    InternetHandle connection(WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return make_err(failure("WinHttpConnect", GetLastError(), where));
    // TLS follows the cracked scheme, and any method other than Post goes out as GET.
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    const wchar_t* verb = request.method == http::Method::Post ? L"POST" : L"GET";
    // No accept types: the request's own Accept header, if any, is the only one.
    InternetHandle handle(WinHttpOpenRequest(connection.get(), verb, target.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!handle) return make_err(failure("WinHttpOpenRequest", GetLastError(), where));
    HINTERNET h = handle.get();

    // Redirects are not followed, so a 3xx comes back to the caller as an ordinary reply.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // Without a cookie jar WinHTTP must neither store nor send cookies; with one, its own cookie
    // handling stays on.
    if (!settings_.cookie_jar) {
      DWORD feature = WINHTTP_DISABLE_COOKIES;
      if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature))
        return make_err(failure("WinHttpSetOption", GetLastError(), where));
    }

    const std::wstring headers = header_units(block);
    if (!WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD))
      return make_err(failure("WinHttpAddRequestHeaders", GetLastError(), where));

    // One limit for the whole request: every blocking step may take only
    // what is left of it.
    const auto limit_next_step = [&]() -> bool {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Remaining time is clamped to fit the int parameters; e.g. 2500 ms left sets 2500 for
      // resolve, connect, send and receive.
      const int ms = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
      // The wait for the reply's headers has a timeout of its own.
      DWORD response_ms = static_cast<DWORD>(ms);
      // False when the deadline has passed or an option cannot be set; callers report both as a
      // timeout of the step about to run.
      return WinHttpSetTimeouts(h, ms, ms, ms, ms) != FALSE &&
             WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms) !=
                 FALSE;
    };

    const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    if (!limit_next_step()) return make_err(failure("WinHttpSendRequest", ERROR_WINHTTP_TIMEOUT, where));
    // The body goes in whole with the send: total length equals the optional data length, so no
    // WinHttpWriteData follows.
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
      return make_err(failure("WinHttpSendRequest", GetLastError(), where));
    if (!limit_next_step()) return make_err(failure("WinHttpReceiveResponse", ERROR_WINHTTP_TIMEOUT, where));
    if (!WinHttpReceiveResponse(h, nullptr))
      return make_err(failure("WinHttpReceiveResponse", GetLastError(), where));

    http::Reply reply;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return make_err(failure("WinHttpQueryHeaders", GetLastError(), where));
    reply.status = static_cast<std::uint16_t>(status);
    reply.set_cookies = set_cookies(h);

    // The announced length, when the reply has one.
    std::optional<std::uint64_t> announced;
    wchar_t length_text[32] = {};
    // size is in bytes; the buffer holds 31 characters plus the terminator, more than any 64-bit
    // decimal needs.
    size = sizeof length_text;
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      std::uint64_t value = 0;
      // Only decimal digits parse; any other character, an empty value or a number nearing
      // UINT64_MAX leaves announced unset, e.g. "12a" or "-1".
      bool digits = size > 0;
      for (const wchar_t* c = length_text; *c != L'\0'; ++c) {
        if (*c < L'0' || *c > L'9' || value > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
      }
      if (digits) announced = value;
    }

    // A body held in memory stays within the one limit; one announced as
    // larger is not read further. What counts is the body that comes: a 304
    // or a HEAD reply announces the length of a body it does not carry.
    const auto too_large = [] { return make_err(build_failure(std::string(http::kReplyTooLargeText))); };
    std::uint64_t received = 0;
    char chunk[16 * 1024];
    for (;;) {
      DWORD read = 0;
      // The deadline is checked before every chunk, so a slow trickle cannot keep the loop running
      // past it.
      if (!limit_next_step()) return make_err(failure("WinHttpReadData", ERROR_WINHTTP_TIMEOUT, where));
      if (!WinHttpReadData(h, chunk, sizeof chunk, &read)) {
        // A body the limit cut off is as late as no reply at all.
        const DWORD error = GetLastError();
        // A timeout, or any error once the deadline has passed, is a failure; any other read error
        // returns what arrived, marked incomplete.
        if (error == ERROR_WINHTTP_TIMEOUT || Clock::now() >= deadline)
          return make_err(failure("WinHttpReadData", ERROR_WINHTTP_TIMEOUT, where));
        reply.body_complete = false;
        break;
      }
      if (read == 0) break;
      // Checked on the first non-empty chunk only, so a reply that announces too much but sends
      // nothing, like a 304, still succeeds; streamed bodies are not capped here.
      if (!request.on_body && received == 0 && announced && *announced > http::kMaxReplyBodyBytes)
        return too_large();
      received += read;
      if (request.on_body) {
        // on_body returning false stops reading, and the reply is returned marked incomplete.
        if (!request.on_body(reply.status, announced, std::string_view(chunk, read))) {
          reply.body_complete = false;
          break;
        }
      } else {
        // Buffered bodies are capped at kMaxReplyBodyBytes whether or not a length was announced.
        if (reply.body.size() + read > http::kMaxReplyBodyBytes) return too_large();
        reply.body.append(chunk, read);
      }
    }
    // A connection that ends before the announced length counts as a cut
    // body, not as the end of it.
    if (reply.body_complete && status != 204 && status != 304 && announced && received < *announced)
      reply.body_complete = false;
    return reply;
  }

 private:
  // Reads each Set-Cookie header by index: a size-only query first, then the value, with WinHTTP
  // advancing index to the next occurrence.
  static std::vector<std::string> set_cookies(HINTERNET h) {
    std::vector<std::string> cookies;
    for (DWORD index = 0;;) {
      const DWORD at = index;
      DWORD size = 0;
      WinHttpQueryHeaders(h, WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, &index);
      // Anything but a buffer-size error, such as the header not being found, ends the list.
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
      // size is in bytes; one extra unit leaves room for the terminator.
      std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
      index = at;
      if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               &index))
        break;
      // Trims to the byte count WinHTTP reports on success, which excludes the terminator.
      value.resize(size / sizeof(wchar_t));
      cookies.push_back(header_bytes(value));
      if (index == at) break;  // a WinHTTP that does not advance would loop forever
    }
    return cookies;
  }

  InternetHandle session_;
  http::ClientSettings settings_;
};

}  // namespace

// Plain texts for the statuses failure reports; certificate and channel failures get separate
// texts, unknown ones fall back to the system message with its number.
std::string winhttp_error_text(unsigned long status) {
  switch (status) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server sent no valid HTTP reply";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure (TLS) connection to the server failed";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is for another host name";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate is not issued by a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate has been revoked";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL's scheme is not http or https";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the request was cancelled";
    default:
      return "the HTTP request failed: " + system_message(status);
  }
}

Result<std::unique_ptr<http::Client>, std::string> WinHttpClientFactory::build(
    const http::ClientSettings& settings) {
  http::ClientSettings effective = settings;
  if (timeout_override_) effective.timeout = *timeout_override_;
  // No agent here: the User-Agent goes out as the first of the client's own
  // headers instead. The automatic proxy (Windows 8.1 and later) follows the
  // Internet Settings, PAC scripts included; older systems get the WinHTTP
  // default proxy.
  InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  }
  // Only when both opens fail is an error returned, read from GetLastError right after the second
  // call.
  if (!session) return make_err(last_error_text("WinHttpOpen"));
  return std::unique_ptr<http::Client>(
      std::make_unique<WinHttpClient>(std::move(session), std::move(effective)));
}

}  // namespace vark::win

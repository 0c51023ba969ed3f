/*
 * Runs an in-process HTTP/1.1 server on the loopback address that imitates a time-tracking API:
 * cookie sessions with XSRF tokens, sign-in with an optional second factor, bearer tokens, paged
 * project and entry lists, and entry creation keyed by an idempotency header. One accept thread
 * starts one thread per connection. Each connection thread reads a request, records it, waits on
 * any gate held for its route, then answers from a one-shot scripted reply, a standing scripted
 * reply or the built-in handlers. All shared state lives in Impl behind one mutex, and one
 * condition variable wakes waiters when the service stops, a gate opens or a request is recorded.
 * Tests seed data and scripts through FakeService, take the listener down and bring it back on the
 * same port, and inspect what was recorded.
 */
#include "fake_service.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace vark::fake {

namespace {

// The few places where Winsock differs from BSD sockets, so that the Windows
// tests run the same fake in process. A socket is an int on both: Winsock's
// handles are small numbers, and INVALID_SOCKET becomes -1.
#ifdef _WIN32
constexpr int kSendFlags = 0;
constexpr int kShutBoth = SD_BOTH;
// WSAStartup runs once, through the static initialiser. If it fails, every later call returns -1,
// which makes listen_on throw.
int open_socket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  return static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
}
int accept_socket(int listener) {
  return static_cast<int>(::accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}
void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
void set_int_option(int fd, int level, int name, int value) {
  ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
// shutdown() does not wake a blocked accept() on Windows; closing does.
constexpr bool kCloseWakesAccept = true;
// Nor does it reliably wake a blocked recv() under wine, so connections read
// with a short timeout and look at the stop flag in between.
void limit_blocking_reads(int fd) {
  const DWORD ms = 100;
  ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               sizeof ms);
}
// A receive timeout set by limit_blocking_reads counts as an interruption, so read_request retries
// unless the service is stopping.
bool read_interrupted() { return WSAGetLastError() == WSAETIMEDOUT; }
#else
// With MSG_NOSIGNAL a send to a peer that has gone fails with an error instead of raising SIGPIPE
// and killing the test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutBoth = SHUT_RDWR;
int open_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int accept_socket(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
void close_socket(int fd) { ::close(fd); }
void set_int_option(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}
// Here shutdown() on the listener is enough to wake accept(), so stop() keeps the descriptor open
// until the Socket is replaced or destroyed.
constexpr bool kCloseWakesAccept = false;
// Not needed here: shutdown() in stop() already wakes a blocked recv().
void limit_blocking_reads(int) {}
// Only EINTR makes the read loops retry. Any other failure ends the connection.
bool read_interrupted() { return errno == EINTR; }
#endif

constexpr std::string_view kSessionCookie = "vark_session";
constexpr std::string_view kXsrfCookie = "XSRF-TOKEN";
// A request head that grows past this without a blank line, or a declared body larger than
// kMaxBodyBytes, makes read_request fail, and the connection is closed.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

// ASCII-only folding. Bytes outside A–Z are returned unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive comparison for ASCII header names and values; strings of different length never
// match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs, which is what header values and cookie pairs may be padded with.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns -1 for anything that is not a hex digit, so form_decode can reject malformed escapes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form encoding. For example, "a+b%2F" becomes "a b/". A '%' not followed by two hex
// digits, as in "%zz" or a trailing "%4", is copied literally.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Keeps letters, digits, '-', '_' and '.' as they are and writes every other byte as %XX in
// upper-case hex. For example, "ab=" becomes "ab%3D" and '+' becomes "%2B".
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0F]);
    }
  }
  return out;
}

// Only the status line uses this text. Codes not listed still go out with their number and the
// word "Status".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 419:
      return "Page Expired";
    case 422:
      return "Unprocessable Content";
    case 425:
      return "Too Early";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Loops because send() may accept only part of the data. It retries on EINTR, and returns false on
// any other error or a zero-byte send so callers can end the connection.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), static_cast<int>(data.size()), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Produces the {"message": ...} error body shared by the reply helpers below.
std::string message_body(std::string_view message) { return nlohmann::json{{"message", message}}.dump(); }

// The remaining ScriptedReply fields keep their defaults from the header, such as content type,
// cookies and drop mode.
ScriptedReply json_reply(int status, const nlohmann::json& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

ScriptedReply message_reply(int status, std::string_view message) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = message_body(message);
  return reply;
}

// Builds a 422 body shaped as {"message": m, "errors": {field: [m]}}, with the message repeated
// inside the per-field list.
ScriptedReply validation_reply(std::string_view field, std::string_view message) {
  return json_reply(422, {{"message", message}, {"errors", {{field, {message}}}}});
}

// A field passes when it is absent, null or a string. Any other JSON type fails.
bool is_optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() || it->is_string();
}

// Owns one socket.
class Socket {
 public:
  // Move-only owner of a descriptor. A moved-from Socket holds -1, so its destructor closes
  // nothing.
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }
  [[nodiscard]] int fd() const { return fd_; }
  // Safe to call repeatedly; after the first call fd_ is -1.
  void reset() {
    if (fd_ >= 0) close_socket(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

bool keep_loopback_off_proxies() {
#ifndef _WIN32  // WinHTTP takes its proxy from the system settings, never from these.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* current = std::getenv(name);
    std::string value = current != nullptr ? current : "";
    if (!value.empty()) value += ",";
    value += "127.0.0.1,localhost";
    ::setenv(name, value.c_str(), 1);
  }
#endif
  return true;
}

// ---- RecordedRequest ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Keeps repeated headers in arrival order, which cookie() relies on to search every Cookie line.
std::vector<std::string> RecordedRequest::headers_named(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) values.push_back(v);
  }
  return values;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// Names match case-sensitively against already form-decoded pairs. A key given without '=' yields
// an empty value.
std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Splits each Cookie header on ';', trims each name=value pair and returns the first whose name
// matches. Pairs without '=' are skipped, and the value is returned undecoded.
std::optional<std::string> RecordedRequest::cookie(std::string_view name) const {
  for (const std::string& line : headers_named("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

// ---- the service ----

struct FakeService::Impl {
  // login moves a session to AwaitingSecondFactor or SignedIn, and second_factor moves
  // AwaitingSecondFactor to SignedIn. No shown path moves a session back.
  enum class SessionState : std::uint8_t { Anonymous, AwaitingSecondFactor, SignedIn };
  struct Session {
    std::string xsrf;
    SessionState state = SessionState::Anonymous;
    std::string user_id;
  };
  // Lives in a std::list so its address stays fixed while its thread uses it and other entries are
  // added or spliced out.
  struct Connection {
    std::thread thread;
    int fd = -1;
    // Set under the mutex by the connection thread after it has closed fd, so stop() and
    // accept_loop know the fd is gone and the thread is about to exit.
    std::atomic<bool> done{false};
  };

  Socket listener;
  std::uint16_t port = 0;
  std::thread accept_thread;
  // Read without the mutex by the loops, and written by stop() and come_back.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  // Told when the service stops, a gate opens or a request is recorded.
  mutable std::condition_variable stop_cv;
  std::set<std::string> open_gates;   // guarded by mutex
  std::list<Connection> connections;  // guarded by mutex

  // Data, guarded by mutex.
  std::vector<Account> accounts;
  // Filled by add_token and mint. Looked up by bearer_user on each API call.
  std::map<std::string, std::string> tokens;  // token -> user id
  std::vector<nlohmann::json> projects;
  std::vector<nlohmann::json> entries;
  // Maps a user and idempotency key to the id of the entry the first such request created.
  std::map<std::pair<std::string, std::string>, std::string> idempotency;  // (user, key) -> entry id
  // Origins whose requests may use the cookie session. start() sets a default that includes this
  // service's own URL.
  std::vector<std::string> stateful_origins;
  // Tokens issued by mint, in order of issue, for tests to inspect.
  std::vector<std::string> minted;
  std::size_t page_size = 25;
  std::map<std::string, Session> sessions;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> scripted_once;
  std::map<std::pair<std::string, std::string>, ScriptedReply> scripted;
  std::map<std::pair<std::string, std::string>, std::string> held;  // route -> gate
  std::vector<RecordedRequest> recorded;
  std::mt19937_64 random{std::random_device{}()};
  // One counter shared by minted tokens and created entry ids, so both keep increasing across the
  // two kinds.
  std::uint64_t next_id = 1;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Draws from a 64-character alphabet that includes '+' and '/'; callers that need cookie- or
  // header-friendly text replace those two.
  std::string random_text(std::size_t length) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[pick(random)]);
    return text;
  }

  // Looks like Laravel's encrypted token: base64 with padding, so that the
  // cookie needs percent-encoding.
  std::string new_xsrf() { return random_text(38) + "=="; }

  // Listens first so base_url() already carries the port actually bound. With port 0 the system
  // picks one.
  void start(std::uint16_t wanted_port) {
    listen_on(wanted_port);
    stateful_origins = {"http://localhost:5173", base_url()};
  }

  // Also used by come_back, which passes the earlier port so the URL that clients hold stays
  // valid.
  void listen_on(std::uint16_t wanted_port) {
    listener = Socket(open_socket());
    if (listener.fd() < 0) throw std::runtime_error("fake service: socket failed");
    // On Windows SO_REUSEADDR would let another socket take the port over.
    if (!kCloseWakesAccept) set_int_option(listener.fd(), SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 64) != 0) {
      throw std::runtime_error(std::string("fake service: cannot listen: ") + std::strerror(errno));
    }
    // Reads back the bound port, which differs from wanted_port when that was 0.
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    accept_thread = std::thread([this] { accept_loop(); });
  }

  // Stops in a fixed order: raise the flag, wake readers and waiters, unblock accept and join its
  // thread, then join the connection threads outside the lock, since each of them takes the mutex
  // to finish.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (Connection& c : connections) {
        // Only live connections are shut down. A done connection has already closed its fd, and
        // that number may now belong to another socket.
        if (!c.done) ::shutdown(c.fd, kShutBoth);
      }
    }
    stop_cv.notify_all();
    // Wakes the blocked accept() on Linux.
    ::shutdown(listener.fd(), kShutBoth);
    // On Windows the listener must be closed to wake accept(), and listen_on creates a new one on
    // restart.
    if (kCloseWakesAccept) listener.reset();
    if (accept_thread.joinable()) accept_thread.join();
    // Taking the list out under the lock lets the joins below run without holding the mutex that
    // finishing threads need.
    std::list<Connection> finished;
    {
      std::lock_guard lock(mutex);
      finished.swap(connections);
    }
    for (Connection& c : finished) {
      if (c.thread.joinable()) c.thread.join();
    }
  }

  // Runs until stopping is set or accept fails for a reason other than EINTR or ECONNABORTED, such
  // as the listener being shut down.
  void accept_loop() {
    while (!stopping) {
      const int fd = accept_socket(listener.fd());
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // TCP_NODELAY stops small replies and the half-body writes in write_reply from being held
      // back by Nagle's algorithm.
      set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
      limit_blocking_reads(fd);
      std::list<Connection> reaped;
      std::lock_guard lock(mutex);
      // Checked again under the lock because stop() may have shut down connections between
      // accept() and here; a socket added now would never be shut down.
      if (stopping) {
        close_socket(fd);
        return;
      }
      // Moves finished connections into reaped so the list does not grow without bound over a long
      // test.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          auto next = std::next(it);
          reaped.splice(reaped.end(), connections, it);
          it = next;
        } else {
          ++it;
        }
      }
      // These threads have set done under the mutex and only release the lock afterwards, so
      // joining them while holding it completes.
      for (Connection& c : reaped) c.thread.join();
      Connection& connection = connections.emplace_back();
      connection.fd = fd;
      // The lambda keeps a reference into the list. That is valid because list nodes never move
      // and only stop() or this loop removes them.
      connection.thread = std::thread([this, &connection] {
        serve(connection.fd);
        std::lock_guard done_lock(mutex);
        close_socket(connection.fd);
        connection.done = true;
      });
    }
  }

  // Reads one request; false when the peer closed or sent garbage.
  bool read_request(int fd, std::string& buffer, RecordedRequest& request) {
    std::size_t head_end = std::string::npos;
    // Reads until the blank line ending the head. Bytes past it stay in buffer for the body or the
    // next pipelined request.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes) return false;
      char chunk[4096];
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      // Keeps reading after a timeout or EINTR; once stopping is set the failure ends the
      // connection instead.
      if (n < 0 && read_interrupted() && !stopping) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    // Drops the head and its terminating CRLF CRLF; buffer now starts at the body.
    buffer.erase(0, head_end + 4);

    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // Takes the method before the first space and the target between the first and last spaces.
    // For example, "GET /api/user?page=2 HTTP/1.1" gives GET, "/api/user?page=2", path "/api/user"
    // and raw query "page=2".
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
      request.raw_query = request.target.substr(question + 1);
      std::string_view rest = request.raw_query;
      while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", are skipped rather than recorded as empty names.
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        request.query.emplace_back(form_decode(pair.substr(0, eq)), eq == std::string_view::npos
                                                                        ? std::string()
                                                                        : form_decode(pair.substr(eq + 1)));
      }
    }
    // Each pass takes the text after the previous CRLF. On the last line find() returns npos, so
    // substr runs to the end of the head.
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view line = std::string_view(head).substr(start, line_end - start);
      const std::size_t colon = line.find(':');
      // A header line without a colon makes the whole request malformed, and the connection is
      // dropped.
      if (colon == std::string_view::npos) return false;
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }
    // Without Content-Length or Transfer-Encoding the body is empty, as for a plain GET.
    std::size_t length = 0;
    if (const auto value = request.header("Content-Length")) {
      try {
        // std::stoul throws on non-numeric text, which is treated as a malformed request.
        length = std::stoul(*value);
      } catch (const std::exception&) {
        return false;
      }
    } else if (request.header("Transfer-Encoding")) {
      return false;  // the app never streams a request body
    }
    if (length > kMaxBodyBytes) return false;
    while (buffer.size() < length) {
      char chunk[4096];
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && read_interrupted() && !stopping) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // Keeps any bytes past the declared length in buffer for the next request on this connection.
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  // Serves requests on one keep-alive connection until the peer closes, a read fails, a reply ends
  // the connection, the client sends Connection: close or the service stops.
  void serve(int fd) {
    std::string buffer;
    while (!stopping) {
      RecordedRequest request;
      if (!read_request(fd, buffer, request)) return;
      ScriptedReply reply;
      bool from_script = false;
      const auto route = std::make_pair(request.method, request.path);
      std::string route_gate;
      {
        std::lock_guard lock(mutex);
        // Recorded before any gate or script is applied, so tests see requests that are still
        // being held.
        recorded.push_back(request);
        if (auto it = held.find(route); it != held.end()) route_gate = it->second;
      }
      // A held request is there for wait_for_requests as soon as it is recorded.
      stop_cv.notify_all();
      if (!wait_for_gate(route_gate)) return;
      {
        std::lock_guard lock(mutex);
        // A queued one-shot reply takes priority over a standing script. When neither exists, the
        // built-in handler answers.
        if (auto it = scripted_once.find(route); it != scripted_once.end() && !it->second.empty()) {
          reply = std::move(it->second.front());
          it->second.pop_front();
          from_script = true;
        } else if (auto standing = scripted.find(route); standing != scripted.end()) {
          reply = standing->second;
          from_script = true;
        }
      }
      // The delay wait ends early when the service stops; the connection then closes without a
      // reply.
      if (from_script && reply.delay.count() > 0) {
        std::unique_lock lock(mutex);
        stop_cv.wait_for(lock, reply.delay, [this] { return stopping.load(); });
        if (stopping) return;
      }
      // The scripted reply's own gate is waited on after the route gate and the delay, and before
      // anything is written.
      if (from_script && !wait_for_gate(reply.hold)) return;
      if (!from_script) {
        std::lock_guard lock(mutex);
        // Handlers run under the mutex because they read and change the shared data and sessions.
        reply = handle(request);
      }
      // write_reply returns false for drops, until-close replies and failed sends. Any of these
      // ends the connection.
      if (!write_reply(fd, request, reply)) return;
      if (const auto connection = request.header("Connection"); connection && iequals(*connection, "close"))
        return;
    }
  }

  // Writes the status line, content type, cookies, extra headers and body, or carries out the
  // reply's drop, padding, until-close or slow-body mode. It returns true only when the connection
  // can carry another request.
  bool write_reply(int fd, const RecordedRequest& request, const ScriptedReply& reply) {
    if (reply.drop == Drop::WithoutReply) {
      ::shutdown(fd, kShutBoth);
      return false;
    }
    // These statuses, and any reply to HEAD, must carry no body, so neither Content-Type nor
    // Content-Length is sent for them.
    const bool no_body = reply.status == 204 || reply.status == 304 ||
                         (reply.status >= 100 && reply.status < 200) || request.method == "HEAD";
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head.append(reason_phrase(reply.status)).append("\r\n");
    if (!no_body && !reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
    for (const std::string& cookie : reply.set_cookies) head += "Set-Cookie: " + cookie + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    std::string_view body = no_body ? std::string_view() : std::string_view(reply.body);
    // For example, a 10-byte body announces 10 and sends 5, while an empty body announces 1 and
    // sends nothing, so the response is always short.
    if (reply.drop == Drop::AfterHeaders) {
      // Announce the whole body (at least one byte), send half, hang up.
      head += "Content-Length: " + std::to_string(std::max<std::size_t>(body.size(), 1)) + "\r\n\r\n";
      send_all(fd, head);
      send_all(fd, body.substr(0, body.size() / 2));
      ::shutdown(fd, kShutBoth);
      return false;
    }
    // Padding is a run of spaces sent before the body and counted in Content-Length. With a 5-byte
    // body and padding 100, the header says 105.
    const std::uint64_t padding = no_body ? 0 : reply.padding;
    // Without Content-Length the client reads until the close that follows, so this path cannot
    // keep the connection.
    if (!no_body && reply.until_close) {
      head += "Connection: close\r\n\r\n";
      send_all(fd, head);
      if (send_padding(fd, padding)) send_all(fd, body);
      ::shutdown(fd, kShutBoth);
      return false;
    }
    if (!no_body) head += "Content-Length: " + std::to_string(padding + body.size()) + "\r\n";
    head += "\r\n";
    if (padding > 0) return send_all(fd, head) && send_padding(fd, padding) && send_all(fd, body);
    // Sends the head and the first half of the body, waits for body_delay, then for the hold_body
    // gate, then sends the rest. A zero delay only checks whether the service is stopping.
    if (reply.body_delay.count() > 0 || !reply.hold_body.empty()) {
      if (!send_all(fd, head) || !send_all(fd, body.substr(0, body.size() / 2))) return false;
      {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so true here means the service is stopping and
        // the rest of the body is never sent.
        if (stop_cv.wait_for(lock, reply.body_delay, [this] { return stopping.load(); })) return false;
      }
      if (!wait_for_gate(reply.hold_body)) return false;
      return send_all(fd, body.substr(body.size() / 2));
    }
    return send_all(fd, head) && send_all(fd, body);
  }

  // True once the named gate is open (at once for no name), false when the
  // service stops first.
  bool wait_for_gate(const std::string& name) {
    // Gates are stored by name in open_gates. Once opened, a gate stays open for every later
    // request that waits on it.
    if (name.empty()) return true;
    std::unique_lock lock(mutex);
    stop_cv.wait(lock, [&] { return stopping.load() || open_gates.contains(name); });
    return !stopping;
  }

  // False once the peer is gone (it stopped reading and closed) or the fake stops.
  bool send_padding(int fd, std::uint64_t count) {
    // Sends in chunks of at most 64 KiB from one buffer of spaces, so large padding counts need no
    // large allocation.
    const std::string spaces(64 * 1024, ' ');
    while (count > 0 && !stopping) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, spaces.size()));
      if (!send_all(fd, std::string_view(spaces).substr(0, n))) return false;
      count -= n;
    }
    // A stop between chunks leaves count above zero, so false is returned as it is for a failed
    // send.
    return count == 0;
  }

  // ---- the service's behaviour; called with the mutex held ----

  std::optional<std::string> bearer_user(const RecordedRequest& request) const {
    // Only the exact prefix "Bearer " with one space is accepted; the rest of the header must
    // equal a stored token.
    const auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) return std::nullopt;
    const auto it = tokens.find(authorization->substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  // Requests without an Origin header never use the cookie session.
  bool origin_is_stateful(const RecordedRequest& request) const {
    const auto origin = request.header("Origin");
    return origin &&
           std::find(stateful_origins.begin(), stateful_origins.end(), *origin) != stateful_origins.end();
  }

  // Returns null when the session cookie is missing or names an unknown session. The pointer
  // refers into the sessions map and stays valid while the mutex is held.
  Session* session_of(const RecordedRequest& request) {
    const auto id = request.cookie(kSessionCookie);
    if (!id) return nullptr;
    const auto it = sessions.find(*id);
    return it == sessions.end() ? nullptr : &it->second;
  }

  // The header is compared raw against the stored token, so a client must send the decoded value
  // of the percent-encoded cookie.
  bool xsrf_matches(const RecordedRequest& request, const Session& session) const {
    const auto header = request.header("X-XSRF-TOKEN");
    return header && *header == session.xsrf;
  }

  // Percent-encoding is needed because the token ends in "==" and may contain '+' and '/'.
  std::string xsrf_cookie(const std::string& token) const {
    return std::string(kXsrfCookie) + "=" + percent_encode(token) +
           "; expires=Sun, 13 Dec 2099 12:00:00 GMT; Max-Age=7200; path=/; samesite=lax";
  }

  // Gives the session a fresh XSRF token, as a sign-in step does.
  void rotate(Session& session, ScriptedReply& reply) {
    session.xsrf = new_xsrf();
    reply.set_cookies.push_back(xsrf_cookie(session.xsrf));
  }

  // Exact, case-sensitive match. The first account added with an email wins.
  const Account* account_by_email(std::string_view email) const {
    for (const Account& a : accounts) {
      if (a.email == email) return &a;
    }
    return nullptr;
  }

  const Account* account_by_id(std::string_view id) const {
    for (const Account& a : accounts) {
      if (a.user_id == id) return &a;
    }
    return nullptr;
  }

  // Parses without exceptions. Invalid JSON and non-object values such as arrays both count as no
  // body.
  static std::optional<nlohmann::json> json_body(const RecordedRequest& request) {
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
  }

  // Routes by exact method and path. Query strings are already split off, and anything unmatched
  // gets a JSON 404.
  ScriptedReply handle(const RecordedRequest& request) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    if (m == "GET" && p == "/sanctum/csrf-cookie") return csrf_cookie(request);
    if (m == "POST" && p == "/login") return login(request);
    if (m == "POST" && p == "/login/2fa") return second_factor(request);
    if (m == "POST" && p == "/api/tokens") return mint(request);
    if (m == "GET" && p == "/api/user") return user(request);
    if (m == "GET" && p == "/api/projects") return list_projects(request);
    if (m == "GET" && p == "/api/time-entries") return list_entries(request);
    if (m == "POST" && p == "/api/time-entries") return create_entry(request);
    return message_reply(404, "Not Found");
  }

  // Creates a session on first contact, or reuses the one named by a known cookie, then issues a
  // fresh XSRF token and re-sends the session cookie.
  ScriptedReply csrf_cookie(const RecordedRequest& request) {
    ScriptedReply reply;
    reply.status = 204;
    Session* session = session_of(request);
    std::string id;
    if (session == nullptr) {
      id = random_text(40);
      // Replacing '+' and '/' keeps the session id to letters and digits, so it needs no encoding
      // in the cookie.
      std::replace(id.begin(), id.end(), '+', 'x');
      std::replace(id.begin(), id.end(), '/', 'y');
      session = &sessions[id];
    } else {
      // session_of found a session, which means the cookie is present, so dereferencing the
      // optional here is valid.
      id = *request.cookie(kSessionCookie);
    }
    rotate(*session, reply);
    reply.set_cookies.push_back(std::string(kSessionCookie) + "=" + id + "; path=/; httponly; samesite=lax");
    return reply;
  }

  // The checks every state-changing request of the cookie session passes.
  std::optional<ScriptedReply> session_guard(const RecordedRequest& request, Session*& session) {
    // Assigned before the checks so callers get the session pointer whenever no refusal is
    // returned.
    session = session_of(request);
    // The origin is checked before the token. A wrong origin gives 403 even when the XSRF token is
    // also wrong, while a missing session or a wrong token gives 419.
    if (!origin_is_stateful(request)) return message_reply(403, "Origin not allowed.");
    if (session == nullptr || !xsrf_matches(request, *session))
      return message_reply(419, "CSRF token mismatch.");
    return std::nullopt;
  }

  // Checks the session guard, validates the email and password fields, then compares them with the
  // accounts. On success it sets the session state and rotates the XSRF token.
  ScriptedReply login(const RecordedRequest& request) {
    Session* session = nullptr;
    if (auto refused = session_guard(request, session)) return *refused;
    const auto body = json_body(request);
    if (!body || !body->contains("email") || !(*body)["email"].is_string()) {
      return validation_reply("email", "The email field is required.");
    }
    if (!body->contains("password") || !(*body)["password"].is_string()) {
      return validation_reply("password", "The password field is required.");
    }
    const Account* account = account_by_email((*body)["email"].get<std::string>());
    if (account == nullptr || account->password != (*body)["password"].get<std::string>()) {
      return message_reply(401, "These credentials do not match our records.");
    }
    // An account with a two-factor code is only half signed in: the session waits for /login/2fa,
    // and /api/tokens and the cookie path of /api/user refuse it until then.
    const bool needs_code = account->two_factor_code.has_value();
    session->state = needs_code ? SessionState::AwaitingSecondFactor : SessionState::SignedIn;
    session->user_id = account->user_id;
    ScriptedReply reply = json_reply(200, {{"requires_2fa", needs_code}});
    // Rotation comes after json_reply so that the XSRF Set-Cookie header lands on the reply
    // actually returned.
    rotate(*session, reply);
    return reply;
  }

  ScriptedReply second_factor(const RecordedRequest& request) {
    Session* session = nullptr;
    if (auto refused = session_guard(request, session)) return *refused;
    // Guards against submitting a code without a prior successful password step in this session.
    if (session->state != SessionState::AwaitingSecondFactor) return message_reply(401, "No pending login.");
    const auto body = json_body(request);
    if (!body || !body->contains("code") || !(*body)["code"].is_string()) {
      return validation_reply("code", "The code field is required.");
    }
    const Account* account = account_by_id(session->user_id);
    // Comparing the optional code with the submitted string fails when the account has no code, so
    // such an account can never pass this step.
    if (account == nullptr || account->two_factor_code != (*body)["code"].get<std::string>()) {
      return validation_reply("code", "The provided two factor authentication code was invalid.");
    }
    session->state = SessionState::SignedIn;
    ScriptedReply reply;
    reply.status = 204;
    rotate(*session, reply);
    return reply;
  }

  // Requires a stateful origin and a fully signed-in session, refusing with 401 otherwise, and
  // then a matching XSRF header, refusing with 419. Only then is the name field validated.
  ScriptedReply mint(const RecordedRequest& request) {
    Session* session = session_of(request);
    if (!origin_is_stateful(request) || session == nullptr || session->state != SessionState::SignedIn) {
      return message_reply(401, "Unauthenticated.");
    }
    if (!xsrf_matches(request, *session)) return message_reply(419, "CSRF token mismatch.");
    const auto body = json_body(request);
    if (!body || !body->contains("name") || !(*body)["name"].is_string()) {
      return validation_reply("name", "The name field is required.");
    }
    // The token takes the form "<counter>|<40 characters>", with '+' and '/' replaced so it holds
    // only letters and digits after the '|'.
    std::string token = std::to_string(next_id++) + "|" + random_text(40);
    std::replace(token.begin(), token.end(), '+', 'p');
    std::replace(token.begin(), token.end(), '/', 's');
    tokens[token] = session->user_id;
    minted.push_back(token);
    // Abilities are echoed back as sent, or as an empty array when absent; they are not stored
    // with the token.
    nlohmann::json abilities = body->value("abilities", nlohmann::json::array());
    return json_reply(201,
                      {{"data", {{"token", token}, {"name", (*body)["name"]}, {"abilities", abilities}}}});
  }

  // A known bearer token takes precedence. Otherwise a signed-in cookie session from a stateful
  // origin is accepted.
  ScriptedReply user(const RecordedRequest& request) {
    std::optional<std::string> user_id = bearer_user(request);
    if (!user_id) {
      const Session* session = session_of(request);
      if (session != nullptr && session->state == SessionState::SignedIn && origin_is_stateful(request)) {
        user_id = session->user_id;
      }
    }
    const Account* account = user_id ? account_by_id(*user_id) : nullptr;
    if (account == nullptr) return message_reply(401, "Unauthenticated.");
    nlohmann::json data = {{"id", account->user_id}, {"email", account->email}};
    // Accounts without a preferred language report null rather than omitting the field.
    data["preferred_lang"] =
        account->preferred_lang ? nlohmann::json(*account->preferred_lang) : nlohmann::json();
    return json_reply(200, {{"data", data}});
  }

  // Returns one page of records with paging metadata. Pages are numbered from 1, and a page number
  // of 0 is treated as 1.
  ScriptedReply paged(const RecordedRequest& request, const std::vector<nlohmann::json>& records) const {
    std::size_t page = 1;
    if (const auto text = request.query_value("page")) {
      try {
        // A number too large for unsigned long makes stoul throw, and that is reported as a 422
        // validation error as well.
        page = std::max<std::size_t>(1, std::stoul(*text));
      } catch (const std::exception&) {
        return validation_reply("page", "The page field must be an integer.");
      }
    }
    // Rounds up, with at least one page. With page_size 25 and 60 records, last_page is 3; with no
    // records it is 1.
    const std::size_t last_page = std::max<std::size_t>(1, (records.size() + page_size - 1) / page_size);
    nlohmann::json data = nlohmann::json::array();
    // Page 3 in that example covers indices 50 to 59. A page past the last returns an empty data
    // array with the requested page number.
    for (std::size_t i = (page - 1) * page_size; i < records.size() && i < page * page_size; ++i) {
      data.push_back(records[i]);
    }
    return json_reply(200, {{"data", data},
                            {"meta",
                             {{"current_page", page},
                              {"last_page", last_page},
                              {"per_page", page_size},
                              {"total", records.size()}}}});
  }

  // Missing or non-string fields read as an empty string, so sorting and filtering never throw on
  // odd records.
  static std::string text_of(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  ScriptedReply list_projects(const RecordedRequest& request) const {
    if (!bearer_user(request)) return message_reply(401, "Unauthenticated.");
    std::vector<nlohmann::json> list = projects;
    // Only the exact value "name:asc" sorts; any other sort value keeps the order projects were
    // added in. The stable sort keeps that order among equal names.
    if (request.query_value("sort") == "name:asc") {
      std::stable_sort(list.begin(), list.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return text_of(a, "name") < text_of(b, "name");
      });
    }
    return paged(request, list);
  }

  // Lists only the token owner's entries. Other users' entries are never returned, whatever the
  // query asks.
  ScriptedReply list_entries(const RecordedRequest& request) const {
    const auto user_id = bearer_user(request);
    if (!user_id) return message_reply(401, "Unauthenticated.");
    // Dates are compared as strings, which orders correctly for YYYY-MM-DD. The defaults "" and
    // "9999-12-31" leave the range open at either end.
    const std::string from = request.query_value("date_from").value_or("");
    const std::string to = request.query_value("date_to").value_or("9999-12-31");
    std::vector<nlohmann::json> list;
    for (const nlohmann::json& entry : entries) {
      const std::string date = text_of(entry, "date");
      if (text_of(entry, "user_id") == *user_id && date >= from && date <= to) list.push_back(entry);
    }
    // Only "date:asc" sorts. Otherwise entries keep their insertion order.
    if (request.query_value("sort") == "date:asc") {
      std::stable_sort(list.begin(), list.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return text_of(a, "date") < text_of(b, "date");
      });
    }
    return paged(request, list);
  }

  // Validates and stores a new entry for the token's user. A repeated idempotency key from the
  // same user returns the entry already created.
  ScriptedReply create_entry(const RecordedRequest& request) {
    const auto user_id = bearer_user(request);
    if (!user_id) return message_reply(401, "Unauthenticated.");
    const auto key = request.header("X-Idempotency-Key");
    // A replay is answered before the body is checked, so a retried request gets the stored entry
    // with 201 even if its body differs.
    if (key) {
      if (const auto seen = idempotency.find({*user_id, *key}); seen != idempotency.end()) {
        for (const nlohmann::json& entry : entries) {
          if (text_of(entry, "id") == seen->second) return json_reply(201, {{"data", entry}});
        }
      }
    }
    const auto body = json_body(request);
    // A missing, unparsable or non-object body gets a plain 422 without a per-field errors map.
    if (!body) return message_reply(422, "The request body must be a JSON object.");
    for (const char* field : {"company_id", "project_id", "date"}) {
      if (!body->contains(field) || !(*body)[field].is_string()) {
        return validation_reply(field, std::string("The ") + field + " field is required.");
      }
    }
    if (!body->contains("hours") || !(*body)["hours"].is_number()) {
      return validation_reply("hours", "The hours field is required.");
    }
    for (const char* field : {"start_time", "end_time", "description"}) {
      if (!is_optional_text(*body, field))
        return validation_reply(field, std::string("The ") + field + " must be a string.");
    }
    if (body->contains("billable") && !(*body)["billable"].is_boolean()) {
      return validation_reply("billable", "The billable field must be true or false.");
    }
    const std::string project_id = (*body)["project_id"].get<std::string>();
    // The project must exist by id. Its company_id is not checked against the submitted
    // company_id.
    const bool known = std::any_of(projects.begin(), projects.end(),
                                   [&](const nlohmann::json& p) { return text_of(p, "id") == project_id; });
    if (!known) return validation_reply("project_id", "The selected project id is invalid.");

    nlohmann::json entry;
    // The id comes from the shared counter, so ids from minting and creation interleave, for
    // example e-2 after token 1.
    entry["id"] = "e-" + std::to_string(next_id++);
    entry["company_id"] = (*body)["company_id"];
    entry["project_id"] = project_id;
    entry["user_id"] = *user_id;
    entry["date"] = (*body)["date"];
    entry["hours"] = (*body)["hours"];
    for (const char* field : {"start_time", "end_time", "description"})
      entry[field] = body->value(field, nlohmann::json());
    // Optional text fields that are absent are stored as null, and an absent billable flag is
    // stored as false, so stored entries always carry every field.
    entry["billable"] = body->value("billable", false);
    entries.push_back(entry);
    // Stored only after a successful create; rejected requests leave the key free for a corrected
    // retry.
    if (key) idempotency[{*user_id, *key}] = entry["id"].get<std::string>();
    return json_reply(201, {{"data", entry}});
  }
};

// Starts listening at construction; a failure to bind throws out of the constructor.
FakeService::FakeService(std::uint16_t port) : impl_(std::make_unique<Impl>()) { impl_->start(port); }

FakeService::~FakeService() { impl_->stop(); }

// Leaves the stored data, scripts and recorded requests in place, so come_back resumes with the
// same state.
void FakeService::go_down() { impl_->stop(); }

// Does nothing unless the service is stopped. It clears the flag before listening so the new
// accept loop does not exit at once.
void FakeService::come_back() {
  if (!impl_->stopping) return;
  impl_->stopping = false;
  impl_->listen_on(impl_->port);
}

std::uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const { return impl_->base_url(); }

void FakeService::add_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.push_back(std::move(account));
}

void FakeService::add_token(std::string token, std::string user_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[std::move(token)] = std::move(user_id);
}

void FakeService::add_project(nlohmann::json project) {
  std::lock_guard lock(impl_->mutex);
  impl_->projects.push_back(std::move(project));
}

void FakeService::add_entry(nlohmann::json entry) {
  std::lock_guard lock(impl_->mutex);
  impl_->entries.push_back(std::move(entry));
}

void FakeService::set_stateful_origins(std::vector<std::string> origins) {
  std::lock_guard lock(impl_->mutex);
  impl_->stateful_origins = std::move(origins);
}

// A size of 0 is raised to 1, which keeps the page arithmetic in paged from dividing by zero.
void FakeService::set_page_size(std::size_t page_size) {
  std::lock_guard lock(impl_->mutex);
  impl_->page_size = std::max<std::size_t>(1, page_size);
}

std::vector<nlohmann::json> FakeService::entries() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->entries;
}

// Searches by entry id and returns the key of the first match; entries created without a key give
// nullopt.
std::optional<std::string> FakeService::idempotency_key_of(std::string_view entry_id) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [user_key, id] : impl_->idempotency) {
    if (id == entry_id) return user_key.second;
  }
  return std::nullopt;
}

std::vector<std::string> FakeService::minted_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->minted;
}

// A standing reply for the route, replacing any earlier one. It answers every matching request
// once the one-shot queue is empty.
void FakeService::script(std::string method, std::string path, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[{std::move(method), std::move(path)}] = std::move(reply);
}

// Queues a reply used by exactly one matching request; several calls answer successive requests in
// order.
void FakeService::script_once(std::string method, std::string path, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted_once[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

// Matching requests wait until the gate is opened or the service stops. clear_scripts leaves held
// routes and open gates in place.
void FakeService::hold(std::string method, std::string path, std::string gate) {
  std::lock_guard lock(impl_->mutex);
  impl_->held[{std::move(method), std::move(path)}] = std::move(gate);
}

void FakeService::clear_scripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted.clear();
  impl_->scripted_once.clear();
}

// Notifies after releasing the lock so woken connection threads can take the mutex at once.
void FakeService::open_gate(const std::string& name) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->open_gates.insert(name);
  }
  impl_->stop_cv.notify_all();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& r : impl_->recorded) {
    if (r.method == method && r.path == path) matching.push_back(r);
  }
  return matching;
}

// Waits until at least count requests to the route have been recorded since the last
// clear_requests, or until limit passes, in which case it returns false. Already-recorded requests
// count at once.
bool FakeService::wait_for_requests(std::string_view method, std::string_view path, std::size_t count,
                                    std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->stop_cv.wait_for(lock, limit, [&] {
    return std::count_if(impl_->recorded.begin(), impl_->recorded.end(), [&](const RecordedRequest& r) {
             return r.method == method && r.path == path;
           }) >= static_cast<std::ptrdiff_t>(count);
  });
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// Seeds two accounts, one of which needs a second-factor code, a bearer token for each, four
// projects across two companies (one archived) and two entries for the first account.
void FakeService::load_demo() {
  add_account({.email = "demo@vark.test",
               .password = "demo",
               .user_id = "u-demo",
               .preferred_lang = "nl",
               .two_factor_code = std::nullopt});
  add_account({.email = "twofactor@vark.test",
               .password = "demo",
               .user_id = "u-2fa",
               .preferred_lang = "en",
               .two_factor_code = "123456"});
  add_token("demo-token", "u-demo");
  add_token("twofactor-token", "u-2fa");
  const auto project = [](const char* id, const char* company_id, const char* company, const char* name,
                          const char* description, const char* color, const char* archived_at) {
    nlohmann::json p = {{"id", id}, {"company_id", company_id}, {"company_name", company}, {"name", name}};
    p["default_description"] = description ? nlohmann::json(description) : nlohmann::json();
    p["color"] = color ? nlohmann::json(color) : nlohmann::json();
    p["archived_at"] = archived_at ? nlohmann::json(archived_at) : nlohmann::json();
    return p;
  };
  add_project(project("p1", "c1", "Acme BV", "Website relaunch", "Development", "#4f46e5", nullptr));
  add_project(project("p2", "c1", "Acme BV", "Support", nullptr, "#059669", nullptr));
  add_project(project("p3", "c2", "Globex", "Data migration", "Migration scripts", nullptr, nullptr));
  add_project(project("p4", "c2", "Globex", "Old intranet", nullptr, "#9ca3af", "2024-01-31T12:00:00Z"));
  add_entry({{"id", "e-demo-1"},
             {"company_id", "c1"},
             {"project_id", "p1"},
             {"user_id", "u-demo"},
             {"date", "2024-03-01"},
             {"hours", 1.5},
             {"start_time", "09:00"},
             {"end_time", "10:30"},
             {"description", "Kick-off"},
             {"billable", true}});
  add_entry({{"id", "e-demo-2"},
             {"company_id", "c2"},
             {"project_id", "p3"},
             {"user_id", "u-demo"},
             {"date", "2024-03-01"},
             {"hours", 0.25},
             {"start_time", nullptr},
             {"end_time", nullptr},
             {"description", nullptr},
             {"billable", false}});
}

}  // namespace vark::fake

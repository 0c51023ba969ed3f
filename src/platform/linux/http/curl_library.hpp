// libcurl, opened when the first command builds its HTTP client instead of
// at start: the library and its TLS, LDAP, SSH and PKCS#11 dependencies cost
// several megabytes and their relocations, which start-up need not wait for. Only libcurl's headers are
// compiled against; every call goes through the table below.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "vark/result.hpp"

namespace vark::platform {

// The libcurl functions the client calls, resolved from the opened library.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

class CurlLibrary {
 public:
  // `name` as dlopen takes it; only tests pass anything but the default.
  explicit CurlLibrary(std::string name = "libcurl.so.4");
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  ~CurlLibrary() = default;

  // Opens the library and runs curl_global_init on the first call, whichever
  // thread makes it; every later call gets the same table, or the same
  // failure text without a second attempt.
  Result<const CurlApi*, std::string> api();

 private:
  void load();

  std::string name_;
  std::once_flag once_;
  CurlApi api_;
  std::string failure_;
  bool loaded_ = false;
};

// The process's libcurl. Once opened it stays open: libcurl and OpenSSL keep
// process-wide state that does not survive being unloaded.
CurlLibrary& process_curl_library();

}  // namespace vark::platform

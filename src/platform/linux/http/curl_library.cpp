#include "platform/linux/http/curl_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace vark::platform {

namespace {

std::string last_dl_error(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Resolves `symbol` into `slot`; false (with `failure` set) when it is missing.
template <class Fn>
bool resolve(void* library, const char* symbol, Fn& slot, std::string& failure) {
  ::dlerror();
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) {
    failure = last_dl_error(symbol);
    return false;
  }
  slot = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

CurlLibrary::CurlLibrary(std::string name) : name_(std::move(name)) {}

Result<const CurlApi*, std::string> CurlLibrary::api() {
  std::call_once(once_, [this] { load(); });
  if (!loaded_) return make_err("the HTTP library could not be loaded: " + failure_);
  return static_cast<const CurlApi*>(&api_);
}

void CurlLibrary::load() {
  // Never closed, not even when a symbol is missing: whatever the library's
  // constructors set up stays valid for the life of the process.
  void* library = ::dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    failure_ = last_dl_error("dlopen failed");
    return;
  }
  CurlApi api;
  if (!resolve(library, "curl_global_init", api.global_init, failure_) ||
      !resolve(library, "curl_easy_init", api.easy_init, failure_) ||
      !resolve(library, "curl_easy_cleanup", api.easy_cleanup, failure_) ||
      !resolve(library, "curl_easy_setopt", api.easy_setopt, failure_) ||
      !resolve(library, "curl_easy_getinfo", api.easy_getinfo, failure_) ||
      !resolve(library, "curl_easy_perform", api.easy_perform, failure_) ||
      !resolve(library, "curl_easy_strerror", api.easy_strerror, failure_) ||
      !resolve(library, "curl_slist_append", api.slist_append, failure_) ||
      !resolve(library, "curl_slist_free_all", api.slist_free_all, failure_)) {
    return;
  }
  // Not thread-safe on every libcurl, hence inside the once; never undone,
  // since clients may live until the process ends.
  const CURLcode init = api.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    failure_ = api.easy_strerror(init);
    return;
  }
  api_ = api;
  loaded_ = true;
}

CurlLibrary& process_curl_library() {
  static CurlLibrary library;
  return library;
}

}  // namespace vark::platform

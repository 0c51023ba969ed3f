#include "app_main.hpp"

#include <iostream>

#include "keychain/keychain_cache.hpp"
#include "lib/app.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_assets.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/secret/libsecret_store.hpp"

namespace vark::gtk {

int run_linux_app(GtkShell& shell) {
  platform::CurlClientFactory http;
  LibsecretStore store;
  KeychainCache keychain(store);
  Runtime runtime;
  const int code =
      run(AppParts{shell, http, keychain, runtime, shell::page_assets(), shell::icon_assets()}, std::cerr);
  // Service tasks still under way finish before their cache and clients go.
  runtime.join();
  return code;
}

}  // namespace vark::gtk

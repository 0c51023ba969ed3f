#include "app_main.hpp"

#include <iostream>

#include "keychain/keychain_cache.hpp"
#include "lib/app.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_assets.hpp"
#include "platform/linux/http/curl_client.hpp"
#include "platform/linux/plugins/linux_plugins.hpp"
#include "platform/linux/secret/libsecret_store.hpp"

namespace vark::gtk {

int run_linux_app(GtkShell& shell, const RunHooks& hooks) {
  platform::CurlClientFactory http;
  LibsecretStore store;
  KeychainCache keychain(store);
  // Read before anything can replace the file the link names.
  auto executable = linux_plugins::current_executable();
  linux_plugins::LinuxPlugins plugins(
      linux_plugins::AutostartIdentity{"app.quenbrook.timer.desktop", "Vark Timer",
                                       "Vark Timer — tray app voor snelle tijdregistratie naar Vark"},
      executable ? *executable : std::string());
  Runtime runtime;
  const int code = run(AppParts{shell, http, keychain, runtime, shell::page_assets(), shell::icon_assets(),
                                &plugins.platform()},
                       std::cerr, hooks);
  // The windows are gone, and with them whoever waited for the keyring's
  // answers: what still waits on it ends now, so that neither the quit nor
  // an update's restart waits for a keyring that does not answer.
  store.stop_waiting();
  // Service tasks still under way finish before their cache and clients go.
  runtime.join();
  if (auto restarted = plugins.relauncher().exec_if_requested(); !restarted) {
    std::cerr << "could not restart Vark Timer: " << restarted.error() << '\n';
  }
  return code;
}

}  // namespace vark::gtk

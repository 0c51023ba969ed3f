// The plugins' operating-system side on Linux.
//
// - Opener: GIO's default handler for the URL's scheme
//   (g_app_info_launch_default_for_uri): no shell, no command line.
// - Start at login: an XDG autostart entry in $XDG_CONFIG_HOME/autostart.
// - Install: the package is the new executable; it is written beside the
//   running one as it arrives, and once verified synced and renamed over it.
// - Restart: once the loop has ended and the shell has released its window
//   and tray, exec_if_requested() runs the same executable again in this
//   process (same process id, same environment).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/plugins/platform.hpp"

namespace vark::linux_plugins {

// The running executable's path, read once from /proc/self/exe at start-up:
// after an update has been renamed over it the link names a deleted file.
Result<std::string, std::string> current_executable();

class GioUrlLauncher final : public plugins::UrlLauncher {
 public:
  plugins::Status open_url(const std::string& url) override;
};

struct AutostartIdentity {
  std::string file_name;  // "app.quenbrook.timer.desktop"
  std::string name;       // "Vark Timer"
  std::string comment;
};

class XdgAutostart final : public plugins::LoginItem {
 public:
  // directory empty: $XDG_CONFIG_HOME/autostart as GLib finds it.
  XdgAutostart(AutostartIdentity identity, std::string executable, std::string directory = {});
  Result<bool, std::string> is_enabled() override;
  plugins::Status enable() override;
  plugins::Status disable() override;
  [[nodiscard]] std::string entry_path() const;

 private:
  AutostartIdentity identity_;
  std::string executable_;
  std::string directory_;
};

class ExecutableReplacer final : public plugins::PackageInstaller {
 public:
  explicit ExecutableReplacer(std::string executable);
  [[nodiscard]] std::string target() const override;
  Result<std::unique_ptr<plugins::PackageFile>, std::string> begin_package() override;

 private:
  std::string executable_;
};

class ExecRelauncher final : public plugins::Relauncher {
 public:
  explicit ExecRelauncher(std::string executable) : executable_(std::move(executable)) {}
  plugins::Status relaunch() override;
  // When a restart was asked for: replaces this process with the executable
  // (does not return), or returns the failure.
  plugins::Status exec_if_requested();
  [[nodiscard]] bool requested() const { return requested_; }

 private:
  std::string executable_;
  bool requested_ = false;
};

// GLib's default main context, which the shell's loop runs.
class GlibMainThread final : public plugins::MainThread {
 public:
  void post(std::function<void()> task) override;
};

// The set the app hands to the core.
class LinuxPlugins {
 public:
  LinuxPlugins(AutostartIdentity identity, std::string executable, std::string autostart_dir = {});
  plugins::PluginPlatform& platform() { return platform_; }
  ExecRelauncher& relauncher() { return relauncher_; }

 private:
  GioUrlLauncher opener_;
  XdgAutostart autostart_;
  ExecutableReplacer installer_;
  ExecRelauncher relauncher_;
  GlibMainThread main_thread_;
  plugins::PluginPlatform platform_;
};

}  // namespace vark::linux_plugins

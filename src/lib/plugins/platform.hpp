// What the shell's plugins need from the operating system, kept small: the
// portable side (scope checks, the updater's manifest and signature checks,
// the resource table, the desktop-entry text) decides everything, and each
// platform implements these few operations (src/platform/<os>/plugins).
//
// Threading: `UrlLauncher::open_url` and the package's download and install run on a
// worker thread of the runtime; `LoginItem` and `Relauncher` on the main
// thread; `MainThread::post` from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark::plugins {

using Status = Result<Unit, std::string>;

// Opens a URL with the user's default program for its scheme, without a
// shell and without a command line built from the URL. The URL has already
// passed the opener scope. The error is a text for the page.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual Status open_url(const std::string& url) = 0;
};

// Start at login of this executable, with no extra launch arguments.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool, std::string> is_enabled() = 0;
  virtual Status enable() = 0;
  // Succeeds when start at login was already off.
  virtual Status disable() = 0;
};

enum class InstallOutcome : std::uint8_t {
  // The new program is in place; it runs after a restart (the page asks).
  Replaced,
  // An installer was started that replaces the program itself; this process
  // must end now with exit code 0.
  ExitNow,
};

// A new file that takes a downloaded package piece by piece as it arrives,
// so that no package is held in memory. Until install() it is not where
// anything runs; dropped without install() it is removed.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  virtual Status write(std::span<const std::uint8_t> piece) = 0;
  // Called once, only after the whole package's signature has been
  // verified: puts it in place of the running program. Nothing may be left
  // where it could run when this fails.
  virtual Result<InstallOutcome, std::string> install() = 0;
};

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // The key of this build's package in the manifest's "platforms" object,
  // e.g. "linux-x86_64" or "windows-x86_64".
  [[nodiscard]] virtual std::string target() const = 0;
  // The file for the next package, made before its first byte is fetched.
  virtual Result<std::unique_ptr<PackageFile>, std::string> begin_package() = 0;
};

// Starting this program again. Called on the main thread once the event loop
// has ended (the window and the tray icon are gone). It either arranges that
// the same executable starts again as this process ends (the process then
// ends with exit code 0), or fails.
class Relauncher {
 public:
  virtual ~Relauncher() = default;
  virtual Status relaunch() = 0;
};

// Runs a task on the main thread, in the event loop; callable from any
// thread. A task posted after the loop has ended may never run.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> task) = 0;
};

struct PluginPlatform {
  UrlLauncher& opener;
  LoginItem& login_item;
  PackageInstaller& installer;
  Relauncher& relauncher;
  MainThread& main_thread;
};

}  // namespace vark::plugins

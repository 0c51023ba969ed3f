// The plugins' operating-system side on Windows: opening URLs with
// ShellExecuteW, start at login through the user's Run key, the updater's
// install step (start the verified installer; the process then ends with 0),
// starting the program again, and tasks posted to the main thread.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lib/plugins/platform.hpp"

namespace vark::win {

// The path of the running executable.
std::wstring current_executable();

// Opens http, https, mailto and tel URLs with the user's default program.
// Anything else is refused here too: ShellExecuteW would run a program or
// open a file for other texts.
class ShellUrlLauncher final : public plugins::UrlLauncher {
 public:
  plugins::Status open_url(const std::string& url) override;
};

// "HKCU\Software\Microsoft\Windows\CurrentVersion\Run", value `name`, data
// the quoted executable path. A start that the user switched off in the
// Task Manager (StartupApproved) counts as off.
class RunKeyLoginItem final : public plugins::LoginItem {
 public:
  explicit RunKeyLoginItem(std::wstring name = L"Vark Timer", std::wstring executable = current_executable())
      : name_(std::move(name)), executable_(std::move(executable)) {}
  Result<bool, std::string> is_enabled() override;
  plugins::Status enable() override;
  plugins::Status disable() override;

 private:
  std::wstring name_;
  std::wstring executable_;
};

// Writes the package (an .exe installer or an .msi) into a new file in
// `directory` as it arrives and, once verified, starts it; the caller then
// ends the process with 0.
class InstallerLauncher final : public plugins::PackageInstaller {
 public:
  explicit InstallerLauncher(std::filesystem::path directory = std::filesystem::temp_directory_path())
      : directory_(std::move(directory)) {}
  [[nodiscard]] std::string target() const override { return "windows-x86_64"; }
  Result<std::unique_ptr<plugins::PackageFile>, std::string> begin_package() override;

 private:
  std::filesystem::path directory_;
};

// Starts `executable` (this program by default) again, without arguments.
class ProcessRelauncher final : public plugins::Relauncher {
 public:
  explicit ProcessRelauncher(std::wstring executable = current_executable())
      : executable_(std::move(executable)) {}
  plugins::Status relaunch() override;

 private:
  std::wstring executable_;
};

// Tasks run by the message loop of the thread that created this object.
class MessageLoopMainThread final : public plugins::MainThread {
 public:
  MessageLoopMainThread();
  ~MessageLoopMainThread() override;
  MessageLoopMainThread(const MessageLoopMainThread&) = delete;
  MessageLoopMainThread& operator=(const MessageLoopMainThread&) = delete;
  void post(std::function<void()> task) override;

 private:
  HWND window_ = nullptr;
};

}  // namespace vark::win

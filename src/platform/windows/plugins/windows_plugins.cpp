/*
 * Provides the Windows side of the shell plugins: it opens addresses through ShellExecuteExW,
 * starts the program at login through the current user's Run key and the Task Manager's approval
 * key, writes a downloaded installer and starts it, relaunches the program, and runs tasks on the
 * thread that owns a hidden message-only window. Processes are started by start_process, with each
 * argument quoted by quoted_argument. The registry and process helpers return plugins::Status
 * carrying the Windows message text. MessageLoopMainThread passes heap-allocated std::function
 * objects through PostMessageW; main_thread_proc takes them over and runs them, and the destructor
 * deletes any that are still queued.
 */
#include "platform/windows/plugins/windows_plugins.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

namespace vark::win {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kMainThreadClass[] = L"VarkTimerMainThread";
// A private message number in the WM_APP range, sent only to the message-only window this file
// creates.
constexpr UINT kRunTask = WM_APP + 2;

// Produces "what: <system message>" from a registry status code.
plugins::Status status_error(std::string what, LSTATUS rc) {
  return make_err(std::move(what) + ": " + system_message(static_cast<std::uint32_t>(rc)));
}

// Closes the key opened into out() when it leaves scope, so each early return in the registry code
// below releases its handle.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A command-line argument for CreateProcessW, quoted so that the program
// sees exactly `arg`.
std::wstring quoted_argument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// command_line is taken by value because CreateProcessW may write into its command-line buffer.
// Both handles are closed at once, since the started process is never waited on.
plugins::Status start_process(const std::wstring& application, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return make_err(last_error_text("CreateProcessW"));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Unit{};
}

// Returns an empty string when the call fails or the path would not fit in MAX_PATH.
std::wstring system_directory() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, length > 0 && length < MAX_PATH ? length : 0);
}

LRESULT CALLBACK main_thread_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    // lparam is the pointer that post() released. The unique_ptr takes it over and deletes it
    // after the call, and also when the function is empty.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    if (task && *task) (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// A result as long as the buffer means the path was cut off, so the buffer doubles (260, 520, ...)
// until the path fits. The result is empty when the call fails.
std::wstring current_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

plugins::Status ShellUrlLauncher::open_url(const std::string& url) {
  // Only these four schemes pass; anything else, such as a file path, is refused before the shell
  // sees it.
  const bool allowed = starts_with_ignoring_case(url, "http://") ||
                       starts_with_ignoring_case(url, "https://") ||
                       starts_with_ignoring_case(url, "mailto:") || starts_with_ignoring_case(url, "tel:");
  if (!allowed) return make_err(std::string("only http, https, mailto and tel addresses can be opened"));
  for (char c : url) {
    // Bytes below 0x20 and DEL are refused, while bytes from 0x80 upward pass so that UTF-8 text
    // remains allowed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return make_err(std::string("the address contains control characters"));
  }
  const auto wide = to_utf16(url);
  if (!wide) return make_err(std::string("the address is not UTF-8 text"));
  // ShellExecuteW may hand the address to a COM server; it wants an
  // apartment on this (worker) thread for the call.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC makes the call finish its work before it returns, which is needed because COM is
  // uninitialised right afterwards. NO_UI keeps error dialogs from appearing.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide->c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ShellExecuteExW(&info);
  // The error is read before CoUninitialize can change it.
  const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
  // CoUninitialize is called only when the initialisation succeeded (S_OK or S_FALSE); a thread
  // already in another apartment mode gets a failure here and is left alone.
  if (SUCCEEDED(com)) CoUninitialize();
  if (!opened) return make_err("the address could not be opened: " + system_message(error));
  return Unit{};
}

Result<bool, std::string> RunKeyLoginItem::is_enabled() {
  Key run;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, run.out());
  // A missing Run key or value means the item is disabled, not that an error occurred.
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS)
    return make_err("cannot open the Run key: " + system_message(static_cast<DWORD>(rc)));
  DWORD type = 0;
  rc = RegQueryValueExW(run.get(), name_.c_str(), nullptr, &type, nullptr, nullptr);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS)
    return make_err("cannot read the Run key: " + system_message(static_cast<DWORD>(rc)));
  // Switched off in the Task Manager: the first byte of the approval is odd.
  Key approved;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, KEY_QUERY_VALUE, approved.out()) ==
      ERROR_SUCCESS) {
    // Only the first byte is examined; the value is read into a 12-byte buffer.
    std::array<BYTE, 12> state{};
    DWORD size = state.size();
    if (RegQueryValueExW(approved.get(), name_.c_str(), nullptr, nullptr, state.data(), &size) ==
            ERROR_SUCCESS &&
        size > 0 && (state[0] & 1) != 0)
      return false;
  }
  return true;
}

plugins::Status RunKeyLoginItem::enable() {
  if (executable_.empty()) return make_err(std::string("the program's own path is unknown"));
  Key run;
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.out(), nullptr);
  if (rc != ERROR_SUCCESS) return status_error("cannot open the Run key", rc);
  // Quoted: a path with spaces would otherwise run the wrong program.
  const std::wstring command = quoted_argument(executable_);
  rc = RegSetValueExW(run.get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return status_error("cannot write the Run key", rc);
  // Undo an earlier switch-off in the Task Manager, which would outrank the
  // Run key.
  Key approved;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kStartupApprovedKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    approved.out()) == ERROR_SUCCESS &&
      RegQueryValueExW(approved.get(), name_.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    // The first byte is 2, which is even and so reads as on in is_enabled, and the other eleven
    // bytes are zero. It is written only when an approval value already exists, so none is
    // created.
    const std::array<BYTE, 12> on{0x02};
    rc = RegSetValueExW(approved.get(), name_.c_str(), 0, REG_BINARY, on.data(), on.size());
    if (rc != ERROR_SUCCESS) return status_error("cannot write the start-up approval", rc);
  }
  return Unit{};
}

// A missing key or value counts as already disabled. The approval value is left untouched.
plugins::Status RunKeyLoginItem::disable() {
  Key run;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, run.out());
  if (rc == ERROR_FILE_NOT_FOUND) return Unit{};
  if (rc != ERROR_SUCCESS) return status_error("cannot open the Run key", rc);
  rc = RegDeleteValueW(run.get(), name_.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return status_error("cannot write the Run key", rc);
  return Unit{};
}

namespace {

// The installer as it arrives, in a new file that nobody else could have
// placed or opened beforehand and that nobody may open while it is written
// (no sharing). It carries no program's extension until it is verified;
// dropped before that it is deleted.
class InstallerFile final : public plugins::PackageFile {
 public:
  InstallerFile(std::filesystem::path path, HANDLE file) : path_(std::move(path)), file_(file) {}
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile() override {
    close();
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  // head_ collects the first eight bytes across calls: pieces of 3 and 10 bytes add 3 and then 5.
  plugins::Status write(std::span<const std::uint8_t> piece) override {
    // Its first bytes say what kind of package it is.
    for (std::size_t i = 0; head_size_ < head_.size() && i < piece.size(); ++i)
      head_[head_size_++] = piece[i];
    std::size_t done = 0;
    while (done < piece.size()) {
      DWORD written = 0;
      // Each write is capped at 1 MiB so that its size fits a DWORD. A short write loops for the
      // rest, and a write of zero bytes is treated as a failure rather than retried.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size() - done, 1 << 20));
      if (!WriteFile(file_, piece.data() + done, chunk, &written, nullptr) || written == 0)
        return make_err(std::string("writing the installer file failed"));
      done += written;
    }
    return Unit{};
  }

  Result<plugins::InstallOutcome, std::string> install() override {
    // A leading "MZ" is taken as a program. An MSI needs all eight head bytes equal to
    // kCompoundFile, so a package shorter than eight bytes can only pass as a program.
    const bool exe = head_size_ >= 2 && head_[0] == 'M' && head_[1] == 'Z';
    static constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0,
                                                               0xA1, 0xB1, 0x1A, 0xE1};
    const bool msi = head_size_ == kCompoundFile.size() && head_ == kCompoundFile;
    if (!exe && !msi)
      return make_err(std::string("the update package is neither an installer program nor an MSI"));
    // The data is flushed before the handle closes, and the handle is closed before the rename and
    // the start, because this handle shares nothing.
    const bool flushed = FlushFileBuffers(file_) != FALSE;
    close();
    if (!flushed) return make_err(std::string("writing the installer file failed"));
    std::filesystem::path named = path_;
    named.replace_extension(exe ? L".exe" : L".msi");
    // Flags 0 make the rename fail if the named file already exists, rather than replace it. If
    // the rename fails, the destructor deletes the .part file.
    if (!MoveFileExW(path_.c_str(), named.c_str(), 0))
      return make_err(last_error_text("naming the installer file"));
    path_ = named;

    // A program is started with its own quoted path as its first argument. An MSI is run through
    // msiexec.exe, taken by its full path in the system directory rather than found by a search.
    plugins::Status started = exe ? start_process(path_.wstring(), quoted_argument(path_.wstring()))
                                  : start_process(system_directory() + L"\\msiexec.exe",
                                                  L"msiexec.exe /i " + quoted_argument(path_.wstring()));
    if (!started) return make_err(std::move(started).error());
    // The path is cleared so that the destructor does not delete the file the installer is running
    // from. On any failure before this, the destructor deletes the file under its current name.
    path_.clear();  // the installer's now
    return plugins::InstallOutcome::ExitNow;
  }

 private:
  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  std::filesystem::path path_;  // empty once it is the started installer's
  HANDLE file_;
  std::array<std::uint8_t, 8> head_{};
  std::size_t head_size_ = 0;
};

}  // namespace

// The name combines two random_device draws. CREATE_NEW fails if a file with that name exists, and
// share mode 0 keeps others from opening the file while this handle is open.
Result<std::unique_ptr<plugins::PackageFile>, std::string> InstallerLauncher::begin_package() {
  std::random_device random;
  const std::wstring name =
      L"vark-timer-update-" + std::to_wstring(random()) + std::to_wstring(random()) + L".part";
  std::filesystem::path path = directory_ / name;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return make_err(last_error_text("creating the installer file"));
  return std::unique_ptr<plugins::PackageFile>(std::make_unique<InstallerFile>(std::move(path), file));
}

plugins::Status ProcessRelauncher::relaunch() {
  if (executable_.empty()) return make_err(std::string("the program's own path is unknown"));
  // A new instance is started with its quoted path as its only argument. The current process is
  // not ended here.
  return start_process(executable_, quoted_argument(executable_));
}

MessageLoopMainThread::MessageLoopMainThread() {
  // The window class is registered once per process, and the static's initialisation is
  // thread-safe. If registration fails, window_ stays null and post() drops every task.
  static const bool registered = [] {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = main_thread_proc;
    window.hInstance = GetModuleHandleW(nullptr);
    window.lpszClassName = kMainThreadClass;
    return RegisterClassExW(&window) != 0;
  }();
  // A message-only window belongs to the thread that creates it, so tasks run on the constructing
  // thread, and only while that thread pumps messages.
  if (registered)
    window_ = CreateWindowExW(0, kMainThreadClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
}

MessageLoopMainThread::~MessageLoopMainThread() {
  if (window_ == nullptr) return;
  // Tasks that never ran are dropped, not leaked.
  MSG message;
  // Only this window's kRunTask messages are removed, and each carries a task that was never run.
  while (PeekMessageW(&message, window_, kRunTask, kRunTask, PM_REMOVE))
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  DestroyWindow(window_);
}

void MessageLoopMainThread::post(std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  // Ownership passes to the queue only when the post succeeds; otherwise the unique_ptr deletes
  // the task unrun.
  if (window_ != nullptr && PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(owned.get())))
    owned.release();
}

}  // namespace vark::win

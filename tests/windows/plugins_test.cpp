// The plugins' Windows side under wine: the opener's scheme check and
// ShellExecuteW hand-off, the Run key, the installer start, the relaunch and
// tasks posted to the main thread. The programs started are a stand-in
// (launch_sink.exe) that reports what it was given.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/plugins/windows_plugins.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The per-user Run key where the login item stores its command; run_value reads it here.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The per-user approval key that set_approval writes, where an entry can be switched off apart
// from the Run key.
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Used both as the login item's name and as the value name the helpers read, so they look at the
// same value.
constexpr wchar_t kName[] = L"Vark Timer Test";

// launch_sink.exe is expected next to this test executable.
std::wstring sink_path() {
  std::wstring self = vark::win::current_executable();
  return (fs::path(self).parent_path() / L"launch_sink.exe").wstring();
}

// A missing file gives an empty string, so sink_lines simply keeps polling until the sink has
// written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PluginsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests from sharing a directory. Anything left
    // from an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("vark-plugins-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "downloads");
    sink_file_ = dir_ / "sink.txt";
    // Programs started from this process inherit the variable, so the sink appends to this test's
    // file.
    SetEnvironmentVariableW(L"VARK_SINK_FILE", sink_file_.wstring().c_str());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The sink's lines once it wrote `count` of them (or what there is after 10 s).
  std::string sink_lines(std::size_t count = 1) {
    // Polls every 20 ms for up to 10 s and counts newlines. On timeout it returns what it read
    // last, so the EXPECT shows the mismatch.
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
      text = read_file(sink_file_);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }

  fs::path dir_;
  fs::path sink_file_;
};

// Points a URL scheme at the sink, as a browser registers itself (in the
// machine's classes: wine's shell does not look at the user's own).
void register_scheme(const std::wstring& scheme) {
  const std::wstring& base = scheme;
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
  // The empty "URL Protocol" value marks the key as a URL scheme. Its size is one wide character,
  // the terminator.
  RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
  RegCloseKey(key);
  // Quoting %1 passes the whole URL as one argument, so the sink logs it after a single "|".
  const std::wstring command = L"\"" + sink_path() + L"\" \"%1\"";
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + L"\\shell\\open\\command").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            0);
  // The size in bytes includes the terminating null.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

TEST_F(PluginsTest, OpenerRefusesWhatIsNoWebMailOrPhoneAddress) {
  vark::win::ShellUrlLauncher launcher;
  for (const std::string url :
       {"", "notepad", "C:\\windows\\notepad.exe", "file:///C:/windows/notepad.exe", "javascript:alert(1)",
        "httpx://a.test", "https://a.test/\r\nx", "ms-settings:"}) {
    // Each string must be refused: empty, no scheme, a path, a file or script URL, a misspelled
    // scheme, a line break, or a scheme outside web, mail and phone.
    const auto opened = launcher.open_url(url);
    EXPECT_FALSE(opened.ok()) << url;
  }
  // A program that ran would have created the sink file; the wait gives a wrongly started one time
  // to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(sink_file_)) << "a refused address started a program";
}

TEST_F(PluginsTest, OpenerHandsTheAddressUnchangedToTheDefaultProgram) {
  // Both schemes the test opens must resolve to the sink.
  register_scheme(L"https");
  register_scheme(L"tel");
  vark::win::ShellUrlLauncher launcher;
  std::thread worker([&] {  // the opener runs on a runtime worker thread
    const auto first =
        launcher.open_url("https://app.example.test/time-entries?project_id=p1&project_name=A%20B");
    EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error());
  });
  worker.join();
  // The URL arrives byte for byte, with %20 still encoded.
  EXPECT_EQ(sink_lines(1),
            "started|https://app.example.test/time-entries?project_id=p1&project_name=A%20B\n");
  // This call comes from the test thread itself, and the sink file then holds both lines in order.
  const auto second = launcher.open_url("tel:+31-20-123-4567");
  EXPECT_TRUE(second.ok()) << (second.ok() ? "" : second.error());
  EXPECT_EQ(sink_lines(2),
            "started|https://app.example.test/time-entries?project_id=p1&project_name=A%20B\n"
            "started|tel:+31-20-123-4567\n");
}

std::optional<std::wstring> run_value() {
  wchar_t data[512] = {};
  // The size is in bytes, not characters, and limits the read to the 512-character buffer.
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kName, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

void set_approval(BYTE first) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
  // The first byte is given and the other eleven are zero.
  BYTE state[12] = {first};
  RegSetValueExW(key, kName, 0, REG_BINARY, state, sizeof state);
  RegCloseKey(key);
}

TEST_F(PluginsTest, StartAtLoginLivesInTheRunKey) {
  const std::wstring exe = L"C:\\Program Files\\Vark Timer\\vark-timer.exe";
  vark::win::RunKeyLoginItem item(kName, exe);
  // Switching off first gives a known start whatever an earlier run left.
  ASSERT_TRUE(item.disable().ok());
  EXPECT_EQ(item.is_enabled().value(), false);
  EXPECT_TRUE(item.disable().ok()) << "off twice is fine";

  ASSERT_TRUE(item.enable().ok());
  EXPECT_EQ(item.is_enabled().value(), true);
  // Only the quoted executable path is stored, so a path with spaces stays one command.
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Vark Timer\\vark-timer.exe\"") << "quoted, no arguments";

  // Switched off in the Task Manager: off, until the app switches it on.
  set_approval(0x03);
  EXPECT_EQ(item.is_enabled().value(), false);
  // After the approval value switched it off, enable makes is_enabled true again.
  ASSERT_TRUE(item.enable().ok());
  EXPECT_EQ(item.is_enabled().value(), true);

  ASSERT_TRUE(item.disable().ok());
  EXPECT_EQ(item.is_enabled().value(), false);
  // Switching off deletes the Run value instead of leaving it empty.
  EXPECT_FALSE(run_value());
  // Removes the approval value written above so later runs start clear.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kName);
}

std::vector<std::uint8_t> file_bytes(const std::wstring& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

// A whole package through the installer's file, as the updater writes it
// piece by piece.
vark::Result<vark::plugins::InstallOutcome, std::string> install_whole(
    vark::plugins::PackageInstaller& installer, const std::vector<std::uint8_t>& bytes) {
  // Writes in 4,096-byte pieces, so 10,000 bytes go as 4,096, 4,096 and 1,808. An error from
  // begin_package or from any write is returned before install is called.
  auto file = installer.begin_package();
  if (!file) return vark::make_err(std::move(file).error());
  const std::span<const std::uint8_t> all(bytes);
  for (std::size_t at = 0; at < all.size(); at += 4096) {
    auto written = (*file)->write(all.subspan(at, std::min<std::size_t>(4096, all.size() - at)));
    if (!written) return vark::make_err(std::move(written).error());
  }
  return (*file)->install();
}

TEST_F(PluginsTest, InstallStartsTheVerifiedInstallerAndAsksToExit) {
  vark::win::InstallerLauncher installer(dir_ / "downloads");
  EXPECT_EQ(installer.target(), "windows-x86_64");
  // The package is the sink executable, so a started installer logs "started" with no arguments.
  const auto outcome = install_whole(installer, file_bytes(sink_path()));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, vark::plugins::InstallOutcome::ExitNow);
  EXPECT_EQ(sink_lines(1), "started\n") << "the installer did not run";
  // Exactly one file may be left in downloads, and it must carry the .exe extension.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "downloads")) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".exe");
  }
  EXPECT_EQ(files, 1U);
}

TEST_F(PluginsTest, APackageOfUnknownKindLeavesNothingBehind) {
  vark::win::InstallerLauncher installer(dir_ / "downloads");
  const std::vector<std::uint8_t> junk = {'#', '!', '/', 'b', 'i', 'n'};
  // Neither a package of unknown kind nor an empty one installs, and neither leaves a file in
  // downloads.
  EXPECT_FALSE(install_whole(installer, junk).ok());
  EXPECT_FALSE(install_whole(installer, {}).ok());
  EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));
  // A download directory that does not exist fails even with a valid package.
  vark::win::InstallerLauncher nowhere(dir_ / "no-such-directory");
  EXPECT_FALSE(install_whole(nowhere, file_bytes(sink_path())).ok());
}

TEST_F(PluginsTest, RelaunchStartsTheSameProgramWithoutArguments) {
  vark::win::ProcessRelauncher relauncher(sink_path());
  ASSERT_TRUE(relauncher.relaunch().ok());
  // The relaunched program gets no arguments, so the sink logs just "started".
  EXPECT_EQ(sink_lines(1), "started\n");
  vark::win::ProcessRelauncher missing(L"C:\\no\\such\\program.exe");
  // Relaunching a path that does not exist reports failure.
  EXPECT_FALSE(missing.relaunch().ok());
}

TEST(MainThread, TasksFromOtherThreadsRunInTheMessageLoop) {
  // Built on this thread, so this thread's message loop is the one that runs posted tasks.
  vark::win::MessageLoopMainThread main_thread;
  const DWORD main_id = GetCurrentThreadId();
  std::vector<DWORD> ran_on;
  std::thread other([&] {
    // ran_on is touched only by the tasks, and they run on the thread that pumps the loop.
    for (int i = 0; i < 3; ++i) main_thread.post([&] { ran_on.push_back(GetCurrentThreadId()); });
  });
  other.join();
  // Posting alone runs nothing; the tasks wait in the queue.
  EXPECT_TRUE(ran_on.empty()) << "tasks run only from the loop";
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  // All three tasks ran on the thread that created main_thread.
  EXPECT_EQ(ran_on, (std::vector<DWORD>{main_id, main_id, main_id}));
  main_thread.post([] {});  // never run: dropped when the object goes
}

}  // namespace
